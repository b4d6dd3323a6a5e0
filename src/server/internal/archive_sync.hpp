// Between the feed and the archive: the archive takes in whatever entry of a saved (or, at
// start, read) feed it lacks, so an add whose archive write failed or never happened is made
// whole at the next save or start. A failure is logged and changes nothing else: the feed
// holds every entry the archive may still lack.
#pragma once

#include <string>
#include <string_view>

#include "archive/archive.hpp"
#include "archive/entry.hpp"
#include "feed/atom_document.hpp"
#include "feed/feed.hpp"

namespace stowlet::server {

// The archive's record of a feed entry: its id, link, texts, when it was added (published,
// else updated) and its readable copy (content of type html) with the copy's plain text.
[[nodiscard]] archive::Entry archive_entry(const feed::atom::Entry& entry, std::string_view url);

// The plain text of a readable copy's HTML: tags left out, a line break for each block, the
// character references of the escaped text decoded.
[[nodiscard]] std::string copy_text(std::string_view html);

// Hands the feed's entries to the archive and waits for the write (Archive::take_in_feed): at
// start. Logs a failure at Error.
void take_in_feed(archive::Archive& archive, const feed::Feed& feed);
// The same after a save, with the write left to the archive's writer thread, so the change's
// answer does not wait for it (Archive::hand_in_feed); a failure is logged there.
void hand_in_feed(archive::Archive& archive, const feed::Feed& feed);

}  // namespace stowlet::server
