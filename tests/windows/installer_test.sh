#!/usr/bin/env bash
# The Windows release tried under Wine as a user would, on a display of its own (Xvfb) and in a
# Wine prefix of its own:
#   tests/windows/installer_test.sh SETUP.exe PORTABLE.zip
# The installer runs silently; the installed window finds the simulator on COM 8 (a pseudo-
# terminal mapped through Wine), identifies it, downloads the history, and Save CSV writes the
# same bytes as the Linux kalvo-cli for the same simulator seed and clock; the options are at
# HKEY_CURRENT_USER\KALVO\TRV8\MANAGER\OPTIONS, a second start is refused, the archive is under
# %LOCALAPPDATA%\kalvo, Help > About shows its picture, the report reaches an FTP server on
# 127.0.0.1 when the window closes; the portable zip runs unpacked; the uninstaller leaves
# nothing of the program and keeps the user's archive and options. The window is driven with
# xdotool.
# Pictures of the window go to build-winrel/wine-test/screenshots.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"

setup=$(realpath "$1")
zip=$(realpath "$2")
work="$ROOT/build-winrel/wine-test"
linux="$ROOT/build-asan"

# The simulator and the Linux kalvo-cli of the comparison.
cmake -S "$ROOT" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVO_WERROR=ON \
    -DKALVO_SANITIZE=address,undefined -DKALVO_BUILD_BENCH=OFF >/dev/null
nice -n 5 cmake --build "$linux" --target kalvo-devsim kalvo-cli >/dev/null

rm -rf "$work"
mkdir -p "$work/ports" "$work/out" "$work/screenshots"
HELPERS=()
finish() {
    local pid
    wineserver -k 2>/dev/null || true
    for pid in "${HELPERS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${HELPERS[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap finish EXIT
step() { echo "wine test: $*"; }
fail() {
    echo "wine test: FAILED: $*" >&2
    shot failure || true
    exit 1
}

# wait_for_line FILE TEXT SECONDS: until a line of FILE (which may not exist yet) holds TEXT.
wait_for_line() {
    local file="$1" text="$2" deadline=$((SECONDS + $3)) fd pid line found=1
    exec {fd}< <(exec tail -F -n +1 "$file" 2>/dev/null)
    pid=$!
    while [ $SECONDS -lt $deadline ] && read -r -t $((deadline - SECONDS)) -u "$fd" line; do
        if [[ "$line" == *"$text"* ]]; then
            found=0
            break
        fi
    done
    kill "$pid" 2>/dev/null || true
    exec {fd}<&-
    return $found
}

# A display of our own: Xvfb picks a free number and tells it.
exec {xfd}< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>"$work/xvfb.err")
HELPERS+=("$!")
read -r -t 30 -u "$xfd" display || fail "Xvfb did not start: $(cat "$work/xvfb.err")"
export DISPLAY=":$display"

# shot NAME: the whole screen as NAME.png.
shot() {
    xwd -root -silent >"$work/screen.xwd" 2>/dev/null || return 1
    python3 "$ROOT/tests/windows/xwd_to_png.py" "$work/screen.xwd" "$work/screenshots/$1.png" "${@:2}" >"$work/colours"
}

# shot_window NAME: the main window alone.
shot_window() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$window")"
    shot "$1" "$X" "$Y" "$WIDTH" "$HEIGHT"
}

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
step "new Wine prefix"
wineboot -i >/dev/null 2>&1
wineserver -w

# --- The installer, silent -------------------------------------------------------------
step "installing $(basename "$setup") silently"
wine "$setup" /S >/dev/null 2>&1
wineserver -w
program_files=$(winepath -u 'C:\Program Files' 2>/dev/null)
folder="$program_files/Kalvo Explorer"
startmenu="$(winepath -u 'C:\ProgramData' 2>/dev/null)/Microsoft/Windows/Start Menu/Programs/Kalvo Explorer.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kalvo Explorer'
[ -x "$folder/kalvo-explorer.exe" ] || fail "nothing installed in $folder"
# Exactly the zip's files, and the uninstaller.
diff <(unzip -Z1 "$zip" | grep -v '/$' | cut -d/ -f2- | sort) \
    <(cd "$folder" && find . -type f -printf '%P\n' | grep -vx uninstall.exe | sort) ||
    fail "the installed files differ from the zip's"
[ -f "$folder/uninstall.exe" ] || fail "no uninstaller"
[ -f "$startmenu" ] || fail "no Start-menu entry"
wine reg query "$uninstall_key" /v UninstallString >/dev/null 2>&1 || fail "no entry among the installed programs"
step "installed: $(cd "$folder" && find . -type f | wc -l) files, Start-menu entry, uninstall entry"

# --- The simulator on COM 8 -------------------------------------------------------------
sim=("$linux/tools/devsim/kalvo-devsim" --seed 4 --history short --clock "2024-03-05 09:07:03")
exec {sfd}< <(KALVO_PORTS_DIR="$work/ports" exec "${sim[@]}" --com 8 --trace "$work/trace.txt" \
    2>"$work/sim.err")
HELPERS+=("$!")
read -r -t 20 -u "$sfd" line && [[ "$line" == "kalvo-devsim: COM 8 "* ]] || fail "the simulator did not start: $line"
wine reg add 'HKLM\Software\Wine\Ports' /v COM8 /t REG_SZ /d "$work/ports/com8" /f >/dev/null 2>&1
# The window opens on the history page, in English.
options='HKCU\KALVO\TRV8\MANAGER\OPTIONS'
wine reg add "$options" /v LANGUAGE /t REG_DWORD /d 2 /f >/dev/null 2>&1
wine reg add "$options" /v PAGENUM /t REG_DWORD /d 1 /f >/dev/null 2>&1
# Wine reads the ports when its server starts; one server for the rest of the run.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p 2>"$work/wineserver.err"
wine cmd /c exit </dev/null >/dev/null 2>&1
# The window leaves the ports it finds at its start alone and tries those that appear later, as a
# device plugged in does: COM 8 leaves the system's list (HARDWARE\DEVICEMAP\SERIALCOMM) until
# the window runs.
serialcomm='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
com8_value=$(wine reg query "$serialcomm" 2>/dev/null | tr -d '\r' | sed -n 's/^ *\(\\Device\\[^ ]*\) *REG_SZ *COM8$/\1/p')
[ -n "$com8_value" ] || fail "Wine did not list COM 8"
wine reg delete "$serialcomm" /v "$com8_value" /f >/dev/null 2>&1

# An update server on 127.0.0.1 for the report the window sends when it closes.
mkdir -p "$work/ftp"
exec {ffd}< <(exec /usr/bin/python3 "$ROOT/tests/support/ftp_server.py" --root "$work/ftp" --log "$work/ftp.log" \
    2>"$work/ftp.err")
HELPERS+=("$!")
read -r -t 20 -u "$ffd" ftp_port || fail "the FTP server did not start: $(cat "$work/ftp.err")"
export KALVO_UPDATE_SERVER="ftp://kalvo:Pwd_41736@127.0.0.1:${ftp_port#PORT }/" KALVO_UPDATE_SERVER_CA=

# --- The window -------------------------------------------------------------------------
step "starting the installed kalvo-explorer.exe"
wine "$folder/kalvo-explorer.exe" >"$work/window.out" 2>"$work/window.err" &
window_pid=$!
HELPERS+=("$window_pid")
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Kalvo Explorer' | head -1) ||
    fail "no window"

# wait_until SECONDS COMMAND...: until COMMAND succeeds. Only for files that are not written
# line by line (the archive, which is closed with its contents once a download is merged; the
# saved CSV); everything else waits on lines.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

# The buttons are reached with the keyboard: the window opens on the history page with the
# language button focused; Tab goes to the tab bar, then walks the enabled buttons in the order
# the page makes them (Read, Delete History, Save CSV).
keys() {
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key --delay 200 "$@"
}
shot started

# --- A second start is refused ------------------------------------------------------------
step "starting it a second time"
wine "$folder/kalvo-explorer.exe" >"$work/second.out" 2>"$work/second.err" &
second_pid=$!
HELPERS+=("$second_pid")
wait_for_line "$work/second.err" "kalvo-explorer: Application alredy running!" 60 ||
    fail "the second start was not refused"
box=$(timeout 30 xdotool search --sync --onlyvisible --name '^KalvoExplorer' | grep -vx "$window" | head -1) ||
    fail "no message box for the second start"
shot second-start
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
timeout 30 tail --pid="$second_pid" -f /dev/null || fail "the second start did not end"
wait "$second_pid" || true
step "a second start says \"Application alredy running!\" and ends"

# --- The device plugged in: found and identified ----------------------------------------
wine reg add "$serialcomm" /v "$com8_value" /t REG_SZ /d COM8 /f >/dev/null 2>&1
# The last answer of the identification: the block of the device's texts.
wait_for_line "$work/trace.txt" "< ch1 41 02 50" 60 || fail "the window did not identify the device on COM 8"
step "the window found the simulator on COM 8 and identified it"

# --- The history: download, then Save CSV -------------------------------------------------
local_appdata=$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)
archive="$local_appdata/kalvo/history.sqlite"
step "reading the history"
keys Tab Tab space
wait_until 180 test -s "$archive" || fail "the download did not end in the archive ($archive)"
step "downloaded; the archive is %LOCALAPPDATA%\\kalvo\\history.sqlite"
shot downloaded
csv_dir="$work/out"
keys Tab Tab space
dialog=$(timeout 30 xdotool search --sync --onlyvisible --name 'CSV History saving' | head -1) ||
    fail "Save CSV opened no file dialog"
shot save-dialog
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool type --delay 20 "Z:${csv_dir//\//\\}\\history-window.csv"
xdotool key Return
# Wine's save dialog hands the name over a little after it closes.
wait_until 60 test -s "$csv_dir/history-window.csv" || fail "Save CSV wrote no file"
shot saved
shot_window windows-wine-TabSheet_DevHistory

# The same simulator run by the Linux kalvo-cli.
exec {lfd}< <(KALVO_PORTS_DIR="$work/ports-linux" exec "${sim[@]}" --com 8 2>"$work/sim-linux.err")
HELPERS+=("$!")
read -r -t 20 -u "$lfd" line || fail "the second simulator did not start"
KALVO_PORTS_DIR="$work/ports-linux" KALVO_SYSTEM_PORTS=0 XDG_DATA_HOME="$work/linux-data" \
    "$linux/src/kalvo-cli" history --port 8 --csv "$csv_dir/history-linux.csv" >/dev/null 2>&1
cmp "$csv_dir/history-window.csv" "$csv_dir/history-linux.csv" || fail "the window's CSV differs from Linux's"
step "Save CSV: identical to the Linux kalvo-cli's ($(wc -l <"$csv_dir/history-linux.csv") lines)"

# --- The about window: its picture decoded by libjpeg -----------------------------------------
before=$(xdotool search --onlyvisible --name '.*' | sort)
# The first window that is new and wider than the menu that opens on the way.
new_window() {
    local id X Y WIDTH HEIGHT SCREEN WINDOW
    for id in $(comm -13 <(echo "$before") <(xdotool search --onlyvisible --name '.*' | sort)); do
        eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
        if [ "${WIDTH:-0}" -gt 300 ]; then
            echo "$id"
            return
        fi
    done
}
new_window_shown() { [ -n "$(new_window)" ]; }
keys alt Left Down Return
wait_until 20 new_window_shown || fail "Help > About showed nothing"
about=$(new_window)
# Wine maps the window before it paints it: the picture is looked for until it is there.
about_painted() {
    eval "$(xdotool getwindowgeometry --shell "$about")" || return 1
    shot about "$X" "$Y" "$WIDTH" "$HEIGHT" && [ "$(cat "$work/colours")" -gt 1000 ]
}
wait_until 20 about_painted || fail "the about window shows no picture ($(cat "$work/colours") colours)"
step "Help > About shows its picture ($(cat "$work/colours") colours)"
keys Escape
xdotool mousemove --window "$window" 400 300 click 1

# --- Closing: the options key and the report upload --------------------------------------------
keys ctrl+Tab
shot page-changed
keys alt+F4
timeout 60 tail --pid="$window_pid" -f /dev/null || fail "the window did not close"
wait "$window_pid" || true
query=$(wine reg query "$options" 2>/dev/null | tr -d '\r')
grep -Eq '^ +LANGUAGE +REG_DWORD +0x2$' <<<"$query" || fail "LANGUAGE not kept: $query"
grep -Eq '^ +PAGENUM +REG_DWORD +0x' <<<"$query" || fail "PAGENUM not stored: $query"
grep -Eq '^ +PAGENUM +REG_DWORD +0x1$' <<<"$query" && fail "PAGENUM still 1 after the page changed"
if wine reg query 'HKCU\Software\KALVO' >/dev/null 2>&1; then fail "options under HKCU\\Software"; fi
step "options at HKEY_CURRENT_USER\\KALVO\\TRV8\\MANAGER\\OPTIONS: $(grep -o 'PAGENUM.*' <<<"$query")"
report="$work/ftp/log5/1_23/45xxx/6xx/rep.txt"
[ -s "$report" ] || fail "the window sent no report at exit"
grep -q '^# S/N   : 123-45678' "$report" || fail "the report sent at exit lacks the device"
step "the report log reached the update server at exit ($(wc -l <"$report") lines)"

# --- The portable zip ----------------------------------------------------------------------
unzip -q "$zip" -d "$work/portable"
portable=$(find "$work/portable" -name kalvo-cli.exe | head -1)
wine "$portable" --version | head -1 | grep -q '^kalvo-cli (Kalvo Explorer) ' || fail "the unpacked kalvo-cli does not run"
wine "$(dirname "$portable")/kalvo-explorer.exe" --version | head -1 | grep -q '^kalvo-explorer (Kalvo Explorer) ' ||
    fail "the unpacked kalvo-explorer does not run"
step "the unpacked zip runs"

# --- The uninstaller -----------------------------------------------------------------------
wineserver -k 2>/dev/null || true
wineserver -w
wine "$folder/uninstall.exe" /S >/dev/null 2>&1
wineserver -w
[ ! -e "$folder" ] || fail "left behind: $(cd "$folder" && find . | head)"
[ ! -e "$startmenu" ] || fail "the Start-menu entry is left"
if wine reg query "$uninstall_key" >/dev/null 2>&1; then fail "the uninstall entry is left"; fi
[ -s "$archive" ] || fail "the uninstaller took the user's archive"
wine reg query "$options" /v LANGUAGE >/dev/null 2>&1 || fail "the uninstaller took the user's options"
step "uninstalled: nothing of the program left; the archive and the options kept"
step "passed; pictures in $work/screenshots"
