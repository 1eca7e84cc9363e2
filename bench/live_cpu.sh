#!/bin/sh
# Processor use of orlo while it plays a module live: orlo runs in a detached
# tmux terminal of 80x50 for a while, and the user and system time it used
# meanwhile (all its threads, the sound thread included) is compared with the
# time that passed. Target: below 3 % of one core.
#
#   bench/live_cpu.sh [MODULE]      (default: demo/demo.mod)
#
# BUILD names the build directory (default: build), SECONDS_MEASURED the
# length of the measurement (default 20). Without SDL_AUDIODRIVER set, the
# sound goes through SDL's disk driver to /dev/null, so the audio work is
# measured on machines without a sound card too.
set -eu
# The players run with their defaults: no configuration file of the user's.
export XDG_CONFIG_HOME=/nonexistent
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
orlo=$build/apps/orlo
module=${1:-$root/demo/demo.mod}
seconds=${SECONDS_MEASURED:-20}

[ -x "$orlo" ] || { echo "live_cpu: $orlo not built (cmake --build $build --target orlo)" >&2; exit 1; }
[ -f "$module" ] || { echo "live_cpu: no module $module" >&2; exit 1; }
orlo=$(cd "$(dirname "$orlo")" && pwd)/orlo
module=$(cd "$(dirname "$module")" && pwd)/$(basename "$module")
command -v tmux >/dev/null || { echo "live_cpu: tmux is needed" >&2; exit 1; }

if [ -z "${SDL_AUDIODRIVER:-}" ]; then
    audio="SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null"
    audio_note="SDL disk driver to /dev/null"
else
    audio="SDL_AUDIODRIVER=$SDL_AUDIODRIVER"
    audio_note="SDL driver $SDL_AUDIODRIVER"
fi

socket=orlo-bench-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null || true' EXIT INT TERM
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 50 -c "$(dirname "$module")" \
    "exec env TERM=tmux-256color LANG=C.UTF-8 $audio '$orlo' '$(basename "$module")'"
pid=$(tmux -L "$socket" display-message -p '#{pane_pid}')

# user + system time of the process in clock ticks (fields 14 and 15 of
# /proc/PID/stat, counted after the command name, which may hold blanks)
cpu_ticks() {
    sed 's/^.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }'
}

sleep 2  # loading and the card download are not what is measured
[ -r "/proc/$pid/stat" ] || { echo "live_cpu: orlo ended before the measurement" >&2; exit 1; }
start_ticks=$(cpu_ticks)
start_ns=$(date +%s%N)
sleep "$seconds"
[ -r "/proc/$pid/stat" ] || { echo "live_cpu: orlo ended during the measurement; use a longer module" >&2; exit 1; }
end_ticks=$(cpu_ticks)
end_ns=$(date +%s%N)
tmux -L "$socket" send-keys Escape

hz=$(getconf CLK_TCK)
awk -v t="$((end_ticks - start_ticks))" -v hz="$hz" -v ns="$((end_ns - start_ns))" -v a="$audio_note" \
    'BEGIN { s = ns / 1e9; p = 100 * t / hz / s;
             printf "orlo: %.1f %% of one core over %.1f s of playing (%s); target below 3 %%\n", p, s, a }'
