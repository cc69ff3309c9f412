#!/usr/bin/env bash
# Makes the README's screenshots: builds the console and a small photographer
# that opens the real main window on a prepared settings hive (one evening's
# setup of an office: two groups, a dated archive name, a weekday schedule)
# under xvfb-run, and writes docs/images/*.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target kelvane kelvane_screenshots

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# 02:00 on the scheduled days: a date-time value (days since 30.12.1899) as
# the hive keeps it, 8 bytes of a little-endian double.
timestart=$(python3 -c 'import struct; print(",".join("%02x" % b for b in struct.pack("<d", 46371 + 2/24)))')
# The last scheduled run (02:00 of the latest weekday that has had it),
# five seconds after its time, as the status page shows it; so recent that
# the window has no missed run to make up.
read -r lastbackup lastday < <(python3 - <<'PY'
import datetime, struct
t = datetime.datetime.now().replace(hour=2, minute=0, second=5, microsecond=0)
while t > datetime.datetime.now() or t.weekday() > 4:
    t -= datetime.timedelta(days=1)
days = (t - datetime.datetime(1899, 12, 30)).total_seconds() / 86400
print(",".join("%02x" % b for b in struct.pack("<d", days)), t.strftime("%Y-%m-%d"))
PY
)
item='ITEM № '
root='HKEY_LOCAL_MACHINE\Software\Tarvosk\kelvane'
cat > "$home/machine.reg" <<HIVE
Windows Registry Editor Version 5.00

[$root]
"PWD"=dword:00000000
"ZIPLEVEL"=dword:00000006
"ARCMODE"=dword:00000000
"AUDIT"=dword:00000001
"FILEPFX"="office_{yyyy-mm-dd}"
"LOG_PATTH"="/var/backups/office/audit.log"
"ADD_BAT"="/usr/local/bin/copy-to-nas.sh"
"TYPE_START"=dword:00000001
"TIMESTART"=hex:$timestart
"NumPath"="/var/backups/office/"
"KEEPCOUNT"=dword:0000000e
"CATCHUP"=dword:00000001
"PRE_BAT"="/usr/local/bin/dump-accounts-db.sh"
"FAIL_BAT"="/usr/local/bin/mail-on-failure.sh"
"LASTRUN"=hex:$lastbackup
"LASTBACKUP"=hex:$lastbackup
"LASTRESULT"=dword:00000000
"LASTARCHIVE"="/var/backups/office/office_$lastday.zip"
"LASTADDED"=dword:00000025
"LASTSIZE"="48213377"
"GROUPCOUNT"=dword:00000002

[$root\\GRP\\0]
"GROUPNAME"="Документы"
"FILELISTNUM"=dword:00000003
"EXTLISTNUM"=dword:00000003

[$root\\GRP\\0\\dirfilelist]
"${item}0"="/home/anna/Документы"
"${item}1"="/home/boris/Договоры"
"${item}2"="/srv/share/Бухгалтерия"

[$root\\GRP\\0\\filelist]
"${item}0"="*.odt"
"${item}1"="*.docx"
"${item}2"="*.xlsx"

[$root\\GRP\\1]
"GROUPNAME"="Почта"
"FILELISTNUM"=dword:00000001
"EXTLISTNUM"=dword:00000001

[$root\\GRP\\1\\dirfilelist]
"${item}0"="/home/anna/.thunderbird"

[$root\\GRP\\1\\filelist]
"${item}0"="*.*"

[$root\\week]
"0"=dword:00000001
"1"=dword:00000001
"2"=dword:00000001
"3"=dword:00000001
"4"=dword:00000001
"5"=dword:00000000
"6"=dword:00000000
HIVE

mkdir -p docs/images
KELVANE_HOME=$home LC_ALL=C.UTF-8 xvfb-run -a -s "-screen 0 1280x900x24" \
  "$build/tools/screenshots/kelvane_screenshots" "$PWD/$build/console/kelvane" \
  "$home/machine.reg" "$PWD/docs/images"
