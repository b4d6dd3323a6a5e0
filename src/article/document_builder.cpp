/*
 * Turns a stream of start, text and end events into a flat tree: nodes sit in one vector and link
 * to each other by index, while text and kept attribute values share one character pool that they
 * address by offset and size. The public methods forward to State, which holds the stack of open
 * elements and two counters for elements that get no node. Each start must be matched by one end,
 * since that pairing alone tells where a skipped or too deep subtree is over. The lookups at the
 * bottom read the finished tree.
 */
#include "article/internal/document_builder.hpp"

#include <array>
#include <cstring>
#include <unordered_map>

#include "base/ascii.hpp"

namespace stowlet::article {
namespace {

// Elements whose content is never text to read: scripts and styles, embedded documents and
// media, form controls, and the head. Their subtrees are not built.
bool is_skipped(std::string_view name) {
  // clang-format off
  static constexpr std::array SKIPPED{
      std::string_view("script"), std::string_view("style"),
      std::string_view("template"), std::string_view("svg"),  std::string_view("math"),
      std::string_view("iframe"), std::string_view("object"), std::string_view("embed"),
      std::string_view("canvas"), std::string_view("video"),  std::string_view("audio"),
      std::string_view("select"), std::string_view("textarea"), std::string_view("button"),
      std::string_view("head"),   std::string_view("title"),  std::string_view("map"),
      std::string_view("dialog"), std::string_view("input"),  std::string_view("label"),
      // Read as raw text, shown by no browser that has plugins and frames.
      std::string_view("noembed"), std::string_view("noframes"),
  };
  // clang-format on
  for (std::string_view skipped : SKIPPED) {
    if (skipped == name) return true;
  }
  return false;
}

// The match is exact, so the name must already be in lower case. A name outside the table gives
// Tag::Other, and its element is still built with its children. The map is made once, on the first
// call.
Tag tag_for(std::string_view name) {
  // clang-format off
  static const std::unordered_map<std::string_view, Tag> TAGS{
      {"a", Tag::A}, {"abbr", Tag::Abbr}, {"address", Tag::Address}, {"article", Tag::Article},
      {"aside", Tag::Aside}, {"b", Tag::B}, {"blockquote", Tag::Blockquote}, {"body", Tag::Body},
      {"br", Tag::Br}, {"caption", Tag::Caption}, {"center", Tag::Center}, {"cite", Tag::Cite},
      {"code", Tag::Code}, {"dd", Tag::Dd}, {"del", Tag::Del}, {"details", Tag::Details}, {"dfn", Tag::Dfn},
      {"div", Tag::Div}, {"dl", Tag::Dl}, {"dt", Tag::Dt}, {"em", Tag::Em}, {"figcaption", Tag::Figcaption},
      {"figure", Tag::Figure}, {"footer", Tag::Footer}, {"form", Tag::Form}, {"h1", Tag::H1}, {"h2", Tag::H2},
      {"h3", Tag::H3}, {"h4", Tag::H4}, {"h5", Tag::H5}, {"h6", Tag::H6}, {"header", Tag::Header},
      {"hr", Tag::Hr}, {"html", Tag::Html}, {"i", Tag::I}, {"img", Tag::Img}, {"ins", Tag::Ins},
      {"kbd", Tag::Kbd}, {"li", Tag::Li}, {"main", Tag::Main}, {"mark", Tag::Mark}, {"nav", Tag::Nav}, {"noscript", Tag::Noscript},
      {"ol", Tag::Ol}, {"p", Tag::P}, {"picture", Tag::Picture}, {"pre", Tag::Pre}, {"q", Tag::Q},
      {"rp", Tag::Rp}, {"rt", Tag::Rt}, {"ruby", Tag::Ruby}, {"s", Tag::S}, {"samp", Tag::Samp}, {"section", Tag::Section}, {"small", Tag::Small},
      {"source", Tag::Source}, {"span", Tag::Span}, {"strike", Tag::Strike}, {"strong", Tag::Strong},
      {"sub", Tag::Sub}, {"summary", Tag::Summary}, {"sup", Tag::Sup}, {"table", Tag::Table},
      {"tbody", Tag::Tbody}, {"td", Tag::Td}, {"tfoot", Tag::Tfoot}, {"th", Tag::Th}, {"thead", Tag::Thead},
      {"time", Tag::Time}, {"tr", Tag::Tr}, {"u", Tag::U}, {"ul", Tag::Ul}, {"var", Tag::Var},
  };
  // clang-format on
  const auto found = TAGS.find(name);
  return found == TAGS.end() ? Tag::Other : found->second;
}

struct KeptAttribute {
  std::string_view name;
  Attr attr;
  bool folded;  // kept in lower case: only ever compared, never written out
};

// An attribute missing from this table is dropped while the element is built, so later steps can
// look up only these. URLs and alt text keep their case, because it can carry meaning there.
constexpr std::array KEPT_ATTRIBUTES{
    KeptAttribute{"id", Attr::Id, true},
    KeptAttribute{"class", Attr::Class, true},
    KeptAttribute{"role", Attr::Role, true},
    KeptAttribute{"itemprop", Attr::Itemprop, true},
    KeptAttribute{"itemtype", Attr::Itemtype, true},
    KeptAttribute{"href", Attr::Href, false},
    KeptAttribute{"src", Attr::Src, false},
    KeptAttribute{"srcset", Attr::Srcset, false},
    KeptAttribute{"data-src", Attr::DataSrc, false},
    KeptAttribute{"data-srcset", Attr::DataSrcset, false},
    KeptAttribute{"data-lazy-src", Attr::DataLazySrc, false},
    KeptAttribute{"data-original", Attr::DataOriginal, false},
    KeptAttribute{"alt", Attr::Alt, false},
    KeptAttribute{"width", Attr::Width, false},
    KeptAttribute{"height", Attr::Height, false},
    KeptAttribute{"hidden", Attr::Hidden, true},
    KeptAttribute{"aria-hidden", Attr::AriaHidden, true},
    KeptAttribute{"style", Attr::Style, true},
};

}  // namespace

struct DocumentBuilder::State {
  Document document;
  // Indices rather than pointers, because the node vector may move its storage as it grows.
  std::vector<std::uint32_t> open{0};  // the elements open, the root first
  std::size_t too_deep = 0;            // elements open beyond MAX_TREE_DEPTH, not built
  std::size_t skipping = 0;            // elements open inside a skipped one, itself included
  bool in_json_ld = false;
  std::size_t json_ld_depth = 0;  // the value of skipping inside the JSON-LD script
  std::size_t json_ld_size = 0;
  std::uint32_t body = NO_NODE;  // the first body element built

  // Links a node in as the last child of the innermost open element. Nodes are added in document
  // order, so a parent has a lower index than its children; find_figures relies on this when it
  // sums images from the last node back.
  std::uint32_t append(Node node) {
    const auto index = static_cast<std::uint32_t>(document.nodes.size());
    const std::uint32_t parent = open.back();
    node.parent = parent;
    // This reference dies if push_back reallocates, so the links are written before the node is
    // added.
    Node& parent_node = document.nodes[parent];
    if (parent_node.last_child == NO_NODE) {
      parent_node.first_child = index;
    } else {
      document.nodes[parent_node.last_child].next = index;
    }
    parent_node.last_child = index;
    document.nodes.push_back(node);
    return index;
  }

  void start(std::string_view name, std::span<const SourceAttribute> attributes) {
    // The first base element with an href counts (WHATWG HTML, "document base URL").
    if (name == "base" && document.base_href.empty()) {
      for (const SourceAttribute& attribute : attributes) {
        if (attribute.name == "href") {
          document.base_href = attribute.value;
          break;
        }
      }
    }
    // Inside a skipped subtree every start only raises the count, whatever its name, so that its
    // end can lower it again. With a script in the head, head makes it 1 and script 2; if that
    // script is JSON-LD, json_ld_depth becomes 2.
    if (skipping > 0) {
      ++skipping;
      // JSON-LD is read wherever it stands, the head included.
      if (name == "script" && !in_json_ld && is_json_ld(attributes)) {
        in_json_ld = true;
        json_ld_depth = skipping;
        document.json_ld.emplace_back();
      }
      return;
    }
    if (is_skipped(name)) {
      skipping = 1;
      if (name == "script" && is_json_ld(attributes)) {
        in_json_ld = true;
        json_ld_depth = 1;
        document.json_ld.emplace_back();
      }
      return;
    }
    // The root is on the stack too, so with a limit of 256 the element at depth 256 is still built
    // and its child is not.
    if (open.size() > MAX_TREE_DEPTH) {
      ++too_deep;
      return;
    }
    Node node;
    node.tag = tag_for(name);
    keep_attributes(node, attributes);
    const std::uint32_t index = append(node);
    if (node.tag == Tag::Body && body == NO_NODE) body = index;
    open.push_back(index);
  }

  // The node's attributes are the kept ones, from the end of the attribute list on.
  void keep_attributes(Node& node, std::span<const SourceAttribute> attributes) {
    // The kept attributes of a node must form one unbroken run in the list, given by begin and
    // size, so nothing else may be added to the list during this loop.
    node.begin = static_cast<std::uint32_t>(document.attributes.size());
    node.size = 0;
    for (const SourceAttribute& attribute : attributes) {
      for (const KeptAttribute& kept : KEPT_ATTRIBUTES) {
        if (kept.name != attribute.name) continue;
        std::string_view value = attribute.value;
        value = value.substr(0, std::min(value.size(), MAX_ATTRIBUTE_SIZE));
        const auto begin = static_cast<std::uint32_t>(document.pool.size());
        if (kept.folded) {
          for (char c : value) document.pool += base::ascii_lower(c);
        } else {
          document.pool.append(value);
        }
        document.attributes.push_back({kept.attr, begin, static_cast<std::uint32_t>(value.size())});
        ++node.size;
        break;
      }
    }
  }

  // Gives the body attributes that arrive after it was built, but only if it has kept none so far.
  // The run starts anew at the end of the list, since the body's old place may be followed by the
  // attributes of other nodes.
  void add_body_attributes(std::span<const SourceAttribute> attributes) {
    if (body == NO_NODE || document.nodes[body].size > 0) return;
    keep_attributes(document.nodes[body], attributes);
  }

  void end() {
    // The order undoes start: a skipped element can open inside a too deep one, but nothing is
    // counted as too deep while skipping, so skipping must run out first.
    if (skipping > 0) {
      // Compared before the count drops, as the script's own level is still included here.
      if (in_json_ld && skipping == json_ld_depth) in_json_ld = false;
      --skipping;
      return;
    }
    if (too_deep > 0) {
      --too_deep;
      return;
    }
    // The root stays on the stack even after a surplus end, so open.back() is valid at all times.
    if (open.size() > 1) open.pop_back();
  }

  void characters(std::string_view text) {
    if (skipping > 0) {
      // Only text directly in the script is taken. The size limit is shared by all JSON-LD scripts
      // of the page, not granted to each.
      if (in_json_ld && skipping == json_ld_depth && json_ld_size + text.size() <= MAX_JSON_LD_SIZE) {
        document.json_ld.back().append(text);
        json_ld_size += text.size();
      }
      return;
    }
    Node& parent = document.nodes[open.back()];
    if (parent.last_child != NO_NODE) {
      Node& last = document.nodes[parent.last_child];
      // Text grows the previous text node only if that node's characters end the pool. A node with
      // begin 10 and size 3 takes "bar" when the pool holds 13 characters, and its size becomes 6.
      // If attribute values were stored in between, a new node is needed.
      if (last.tag == Tag::Text && last.begin + last.size == document.pool.size()) {
        document.pool.append(text);
        last.size += static_cast<std::uint32_t>(text.size());
        return;
      }
    }
    Node node;
    node.tag = Tag::Text;
    node.begin = static_cast<std::uint32_t>(document.pool.size());
    node.size = static_cast<std::uint32_t>(text.size());
    document.pool.append(text);
    append(node);
  }

  // The type is searched in lower case for a part, so "Application/LD+JSON; charset=utf-8" matches
  // too.
  static bool is_json_ld(std::span<const SourceAttribute> attributes) {
    for (const SourceAttribute& attribute : attributes) {
      if (attribute.name == "type" && base::ascii_lowercase(attribute.value).find("ld+json") != std::string::npos) {
        return true;
      }
    }
    return false;
  }
};

DocumentBuilder::DocumentBuilder(std::size_t expected_size) : state_(std::make_unique<State>()) {
  // The root, index 0, must exist before the first event, because the open stack already starts
  // with it.
  state_->document.nodes.emplace_back();
  // Only a first guess: 64000 bytes of HTML reserve 1016 nodes and 32016 characters, and a larger
  // page just reallocates.
  state_->document.nodes.reserve(expected_size / 64 + 16);
  state_->document.pool.reserve(expected_size / 2 + 16);
}
// Defined here, where State is complete, as the unique_ptr needs that to delete it.
DocumentBuilder::~DocumentBuilder() = default;

void DocumentBuilder::start(std::string_view name, std::span<const SourceAttribute> attributes) {
  state_->start(name, attributes);
}
void DocumentBuilder::add_body_attributes(std::span<const SourceAttribute> attributes) {
  state_->add_body_attributes(attributes);
}
void DocumentBuilder::end() { state_->end(); }
void DocumentBuilder::characters(std::string_view text) { state_->characters(text); }
// The tree is moved out while the open stack still holds its indices, so no event may follow.
Document DocumentBuilder::take() { return std::move(state_->document); }

// Gives the first match, or an empty view if there is none. The view points into the pool and
// lasts only while the pool is neither changed nor destroyed.
std::string_view Document::attribute(std::uint32_t node, Attr name) const {
  const Node& element = nodes[node];
  // For a text node begin and size count pool characters, not list entries, so they must not index
  // the attribute list.
  if (element.tag == Tag::Text) return {};
  for (std::uint32_t i = element.begin; i < element.begin + element.size; ++i) {
    if (attributes[i].name == name) return {pool.data() + attributes[i].begin, attributes[i].size};
  }
  return {};
}

// Tells an attribute with an empty value, such as a bare hidden, from one that is absent;
// attribute() gives an empty view for both.
bool Document::has_attribute(std::uint32_t node, Attr name) const {
  const Node& element = nodes[node];
  if (element.tag == Tag::Text) return false;
  for (std::uint32_t i = element.begin; i < element.begin + element.size; ++i) {
    if (attributes[i].name == name) return true;
  }
  return false;
}

}  // namespace stowlet::article
