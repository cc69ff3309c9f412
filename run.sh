#!/usr/bin/env bash
# Builds Kelvane and starts the console. Without a display (DISPLAY and
# WAYLAND_DISPLAY empty) it runs one automatic backup of a demo configuration
# instead: the project's docs/ into a temporary target folder, with a
# temporary state folder, and shows what came out.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/console/kelvane "$@"
fi

demo="$(mktemp -d "${TMPDIR:-/tmp}/kelvane-demo.XXXXXX")"
state="$demo/state"
target="$demo/archives"
mkdir -p "$state" "$target"
chmod 700 "$state"
audit="$demo/audit.log"

# A hive string value: backslashes and quotes escaped as the registry export does.
reg_string() { printf '"%s"' "$(printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')"; }

# The post-archive command gets the archive's name; its output (the checksum)
# goes into the run log.
cat > "$state/machine.reg" <<HIVE
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane]
"ARCMODE"=dword:00000000
"ZIPLEVEL"=dword:00000008
"PWD"=dword:00000000
"AUDIT"=dword:00000001
"LOG_PATTH"=$(reg_string "$audit")
"FILEPFX"="kelvane-docs-{yyyy-mm-dd}"
"NumPath"=$(reg_string "$target/")
"ADD_BAT"="sha256sum"
"GROUPCOUNT"=dword:00000001

[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0]
"GROUPNAME"="Документация"
"FILELISTNUM"=dword:00000001
"EXTLISTNUM"=dword:00000002

[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0\\dirfilelist]
"ITEM № 0"=$(reg_string "$PWD/docs")

[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0\\filelist]
"ITEM № 0"="*.md"
"ITEM № 1"="*.txt"
HIVE

echo "No display: one automatic backup of the demo configuration (docs/)."
echo "State folder: $state"
status=0
KELVANE_HOME="$state" build/console/kelvane /:a || status=$?

echo
echo "Exit code:  $status"
archive="$(ls "$target"/*.zip 2>/dev/null | head -n 1 || true)"
echo "Archive:    ${archive:-(none)}"
echo "Run log:    ${archive%.zip}.log"
echo "Audit log:  $audit"
echo "Settings:   $state/machine.reg"
if [ -n "$archive" ]; then
  echo
  unzip -l "$archive"
fi
echo
echo "Run log (Windows-1251, CR LF):"
iconv -f WINDOWS-1251 -t UTF-8 "${archive%.zip}.log" 2>/dev/null | tr -d '\r' || true
echo
echo "Audit log (Windows-1251):"
iconv -f WINDOWS-1251 -t UTF-8 "$audit" | tr -d '\r'
exit "$status"
