#!/usr/bin/env bash
# The .deb: its control fields (version from the build, Depends computed, not written by hand),
# its maintainer scripts, and exactly the expected files, owned by root with the expected modes.
# Usage: deb_contents_test.sh DEB VERSION EXPECTED_FILES
source "$(dirname "$0")/lib.sh"
deb=$1 version=$2 expected=$3
[[ -f $deb ]] || fail "$deb is missing: run make package"

field() { dpkg-deb -f "$deb" "$1"; }
expect_eq Package "$(field Package)" stowlet
expect_eq Version "$(field Version)" "$version"
expect_eq Section "$(field Section)" net
# The project has no public home page, so the package names none.
expect_eq Homepage "$(field Homepage)" ""
expect_eq Architecture "$(field Architecture)" "$(dpkg --print-architecture)"
depends=$(field Depends)
# dpkg-shlibdeps names the library packages of what the binary links, with their versions.
for library in libc6 libstdc++6 libexpat1 libssl3 libdeflate0; do
  [[ ", $depends" == *", $library (>= "* ]] || fail "Depends lacks $library: $depends"
done
# fmt, Boost.URL and Boost.JSON are compiled into the binary; the readable copy's HTML parser
# is the project's own.
for library in libfmt libboost libxml2; do
  [[ ", $depends" != *", $library"* ]] || fail "Depends names $library: $depends"
done
# The libc6 in Depends is at least the one that brings every glibc version the binary asks for,
# also versions that name no symbol (as GLIBC_ABI_DT_RELR), which dpkg-shlibdeps does not see.
dpkg-deb --extract "$deb" "$SCRATCH/root"
needed_libc=$(readelf -V "$SCRATCH/root/usr/bin/stowlet" | python3 -c '
import glob, re, sys
def order(version):
    return [int(x) for x in re.findall(r"\d+", version)]
wanted = set(re.findall(r"Name: (GLIBC_\S+)", sys.stdin.read()))
since = {}  # a glibc version -> the first libc6 that has it
for path in glob.glob("/var/lib/dpkg/info/libc6:*.symbols") + glob.glob("/var/lib/dpkg/info/libc6.symbols"):
    for line in open(path):
        found = re.match(r"\s+\S+@(GLIBC_\S+) (\S+)", line)
        if found and (found[1] not in since or order(found[2]) < order(since[found[1]])):
            since[found[1]] = found[2]
missing = sorted(wanted - since.keys())
if missing:
    sys.exit("unknown glibc versions: %s" % missing)
print(max((since[v] for v in wanted), key=order))
')
declared_libc=$(sed -n 's/.*libc6 (>= \([^)]*\)).*/\1/p' <<< "$depends")
dpkg --compare-versions "$declared_libc" ge "$needed_libc" ||
  fail "Depends has libc6 (>= $declared_libc), the binary needs $needed_libc"
[[ $(field Description | wc -l) -ge 4 ]] || fail "the description has no extended part"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"

dpkg-deb --ctrl-tarfile "$deb" | tar -t | sort > "$SCRATCH/control"
for script in postinst prerm postrm; do
  grep -qx "./$script" "$SCRATCH/control" || fail "no $script in the control archive"
done

# Regular files as "mode path", owners as "owner path".
dpkg-deb --fsys-tarfile "$deb" > "$SCRATCH/data.tar"
python3 - "$SCRATCH/data.tar" > "$SCRATCH/files" <<'PY'
import sys, tarfile
for member in tarfile.open(sys.argv[1]):
    if member.isfile():
        print(f"{member.mode:04o} {member.name.removeprefix('./')}")
    if (member.uname, member.gname) != ("root", "root"):
        print(f"not owned by root: {member.name} {member.uname}:{member.gname}")
PY
sort -o "$SCRATCH/files" "$SCRATCH/files"
grep -v '^#' "$expected" | sort > "$SCRATCH/expected"
diff -u "$SCRATCH/expected" "$SCRATCH/files" || fail "the package's files differ from $expected"

# The binary inside reports the package's version.
dpkg-deb -x "$deb" "$SCRATCH/root"
expect_eq "stowlet --version" "$("$SCRATCH/root/usr/bin/stowlet" --version)" "stowlet version $version"
echo "package contents: $(wc -l < "$SCRATCH/files") files, Depends: $depends"
