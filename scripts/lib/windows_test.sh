# scripts/test --windows: the core and kalvo-cli cross-built for Windows with mingw-w64 and run
# under Wine against kalvo-devsim (the Linux build's) on pseudo-terminals mapped to COM ports.
# shellcheck shell=bash

# Background helpers (pair, simulators) of the run; stopped at exit.
KALVO_WIN_HELPERS=()

stop_windows_helpers() {
    local pid
    for pid in "${KALVO_WIN_HELPERS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${KALVO_WIN_HELPERS[@]}"; do wait "$pid" 2>/dev/null || true; done
    KALVO_WIN_HELPERS=()
}

run_windows_tests() {
    ensure_packages "${KALVO_PACKAGES[@]}" "${KALVO_WINDOWS_PACKAGES[@]}"
    local linux="$ROOT/build-asan" win="$ROOT/build-win"

    # The simulator, the null-modem pairs and the Linux kalvo-cli for the CSV comparison.
    cmake -S "$ROOT" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVO_WERROR=ON \
        -DKALVO_SANITIZE=address,undefined -DKALVO_BUILD_BENCH=OFF >/dev/null
    cmake --build "$linux" --target kalvo-devsim kalvo_pty_pair kalvo-cli
    # The kit's SQLite and libcurl, when it has been built (scripts/lib/windows_kit.sh; never built
    # here), give kalvo-cli the archive and the upload. The window is built by scripts/package.
    source "$ROOT/scripts/lib/windows_kit.sh"
    local kit=() with_kit=0
    if windows_kit_libs_ready; then
        kit=(-DKALVO_WINDOWS_KIT="$(windows_kit_dir)")
        with_kit=1
    fi
    configure_and_build "$win" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Debug -DKALVO_WERROR=ON -DKALVO_BUILD_GUI=OFF "${kit[@]}"
    if [ $with_kit = 1 ]; then
        echo "windows: kalvo-cli with the archive and the upload (the Windows kit's libraries)"
    else
        echo "windows: kalvo-cli without the archive and the upload (no Windows kit in the cache)"
    fi

    # A private Wine prefix, quiet, without the Mono and Gecko installers.
    export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1
        wineserver -w
    fi

    local run="$win/run"
    rm -rf "$run"
    mkdir -p "$run/ports"
    local ports="$run/ports"
    trap 'stop_windows_helpers; wineserver -k 2>/dev/null || true' EXIT

    # start_helper NAME READY-PREFIX COMMAND...: runs it in the background and waits for its
    # first line, which must begin with READY-PREFIX.
    start_helper() {
        local name="$1" ready="$2" line fd
        shift 2
        exec {fd}< <(exec "$@" 2>"$run/$name.err")
        KALVO_WIN_HELPERS+=("$!")
        if ! read -r -t 20 -u "$fd" line || [[ "$line" != "$ready"* ]]; then
            echo "windows: $name did not start: $line $(cat "$run/$name.err")" >&2
            return 1
        fi
    }

    # COM 5 and 6 are null-modem pairs whose far ends (105, 106) the tests play; COM 7 is a
    # simulator that goes after its first answer; COM 8 the simulator of the commands.
    local sim=("$linux/tools/devsim/kalvo-devsim" --seed 4 --history short --clock "2024-03-05 09:07:03")
    start_helper pairs ready "$linux/tests/kalvo_pty_pair" "$ports" 5 105 6 106
    start_helper vanishing "kalvo-devsim: COM 7 " env KALVO_PORTS_DIR="$ports" \
        "$linux/tools/devsim/kalvo-devsim" --com 7 --vanish-after 1
    start_helper sim "kalvo-devsim: COM 8 " env KALVO_PORTS_DIR="$ports" "${sim[@]}" --com 8

    # Wine makes dosdevices\comN and the HARDWARE\DEVICEMAP\SERIALCOMM value from these when its
    # server starts, so the server is restarted after they change.
    local n
    for n in 5 105 6 106 7 8; do
        wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$ports/com$n" /f >/dev/null
    done
    wineserver -k 2>/dev/null || true
    wineserver -w
    # One server for the whole run. It opens the ports' terminals, so a simulator that goes
    # away hangs it up; its report of that goes to a file.
    wineserver -p 2>"$run/wineserver.err"
    # Wine's own services start with the first program and keep its standard streams; started
    # here, they hold no pipe of ctest's open.
    wine cmd /c exit </dev/null >/dev/null 2>&1

    KALVO_WIN_VANISH_COM=7 ctest --test-dir "$win" --output-on-failure
    echo "windows: $(grep -h 'CPU over' "$win/Testing/Temporary/LastTest.log")"

    local cli="$win/src/kalvo-cli.exe" out="$run/out"
    mkdir -p "$out"
    wine "$cli" ports >"$out/ports.txt"
    echo "windows: $(head -1 "$out/ports.txt")"
    grep -q '^PORT LIST: .*\b8\b' "$out/ports.txt"
    grep -qx 'COM 8 \\\\.\\COM8' "$out/ports.txt"
    # What this build leaves out says so and fails.
    local status=0
    wine "$cli" doctor 2>"$out/doctor.txt" || status=$?
    [ "$status" = 1 ]
    grep -q 'this build has no doctor' "$out/doctor.txt"
    if [ $with_kit = 0 ]; then
        status=0
        wine "$cli" ports --upload >/dev/null 2>"$out/upload.txt" || status=$?
        [ "$status" = 1 ]
        grep -q 'This build has no upload' "$out/upload.txt"
    fi
    wine "$cli" ping --port 8 --count 3 >"$out/ping.txt"
    grep -qx 'Connection test 3: 1' "$out/ping.txt"
    wine "$cli" identify --port 8 >"$out/identify.txt"
    grep -q '^# S/N   : 123-45678$' "$out/identify.txt"
    wine "$cli" measure --port 8 --count 2 >"$out/measure.txt"
    # The archive under %LOCALAPPDATA%\kalvo of the prefix's user starts empty, as the Linux one.
    local archive
    archive=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
    archive=$(winepath -u "$archive\kalvo\history.sqlite" 2>/dev/null)
    [[ "$archive" == "$WINEPREFIX"/*/kalvo/history.sqlite ]]
    rm -rf "${archive%/history.sqlite}"
    wine "$cli" history --port 8 --csv 'Z:'"$out/history-windows.csv" --log 'Z:'"$out/log-windows.txt" \
        >/dev/null 2>"$out/history-windows.err"
    grep -q '^Open COM 8 : OK$' "$out/log-windows.txt"
    if [ $with_kit = 1 ]; then
        [ -s "$archive" ]
        wine "$cli" archive csv --serial 123-45678 'Z:'"$out/archive-windows.csv" >/dev/null
        # The report log filed on an FTP server on 127.0.0.1 by the device's serial number.
        local ftp port ftp_pid
        mkdir -p "$run/ftp"
        exec {ftp}< <(exec /usr/bin/python3 "$ROOT/tests/support/ftp_server.py" --root "$run/ftp" --log "$run/ftp.log" \
            2>"$run/ftp.err")
        ftp_pid=$!
        KALVO_WIN_HELPERS+=("$ftp_pid")
        read -r -t 20 -u "$ftp" port
        KALVO_UPDATE_SERVER="ftp://kalvo:Pwd_41736@127.0.0.1:${port#PORT }/" KALVO_UPDATE_SERVER_CA= \
            wine "$cli" identify --port 8 --upload --log 'Z:'"$out/log-upload.txt" >/dev/null
        kill "$ftp_pid"
        wait "$ftp_pid" 2>/dev/null || true
        unset 'KALVO_WIN_HELPERS[-1]'
        exec {ftp}<&-
        cmp "$run/ftp/log5/1_23/45xxx/6xx/rep.txt" "$out/log-upload.txt"
        echo "windows: archive at $(winepath -w "$archive" 2>/dev/null), report uploaded over FTP"
    fi
    # Ctrl+C (Wine turns SIGINT into the console's Ctrl+C) ends a command in order: the port is
    # closed, the log written, the status 128 + 2.
    local fd reading
    status=0
    exec {fd}< <(exec wine "$cli" measure --port 8 --count 100000 --log 'Z:'"$out/log-ctrl-c.txt")
    local measuring=$!
    read -r -t 30 -u "$fd" reading
    kill -INT "$measuring"
    wait "$measuring" || status=$?
    exec {fd}<&-
    [ "$status" = 130 ]
    grep -q '^Close COM 8 : OK$' "$out/log-ctrl-c.txt"

    # The Linux kalvo-cli against a simulator started the same way.
    kill "${KALVO_WIN_HELPERS[-1]}"
    wait "${KALVO_WIN_HELPERS[-1]}" 2>/dev/null || true
    unset 'KALVO_WIN_HELPERS[-1]'
    start_helper sim-linux "kalvo-devsim: COM 8 " env KALVO_PORTS_DIR="$ports" "${sim[@]}" --com 8
    # Its download goes into an archive of the run, not the user's.
    KALVO_PORTS_DIR="$ports" KALVO_SYSTEM_PORTS=0 XDG_DATA_HOME="$run/data" "$linux/src/kalvo-cli" history --port 8 \
        --csv "$out/history-linux.csv" >/dev/null 2>"$out/history-linux.err"
    cmp "$out/history-windows.csv" "$out/history-linux.csv"
    echo "windows: history CSV identical to Linux's ($(wc -l <"$out/history-linux.csv") lines)"
    if [ $with_kit = 1 ]; then
        XDG_DATA_HOME="$run/data" "$linux/src/kalvo-cli" archive csv --serial 123-45678 "$out/archive-linux.csv" >/dev/null
        cmp "$out/archive-windows.csv" "$out/archive-linux.csv"
        echo "windows: archive CSV identical to Linux's ($(wc -l <"$out/archive-linux.csv") lines)"
    fi
}
