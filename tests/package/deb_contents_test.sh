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
expect_eq Homepage "$(field Homepage)" "https://stowlet.org/"
expect_eq Architecture "$(field Architecture)" "$(dpkg --print-architecture)"
depends=$(field Depends)
# dpkg-shlibdeps names the library packages of what the binary links, with their versions.
for library in libc6 libstdc++6 libexpat1 libfmt9; do
  [[ ", $depends" == *", $library (>= "* ]] || fail "Depends lacks $library: $depends"
done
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
