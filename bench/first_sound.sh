#!/bin/sh
# Time from a player's start to its first sound: the wall time from starting
# the command to the first sample that is not silence in the audio it hands
# out, the median of RUNS runs per module and player, in milliseconds.
#
#   bench/first_sound.sh [RUNS] [MODULE...]   (default: 5 runs, five modules
#                                              of 50 KB to 3 MB of the caches)
#
# orlo hands its audio to SDL's disk driver (SDL_AUDIODRIVER=disk), which
# here writes into a named pipe that this script reads: the time is when
# the frame reaches the sound device's place, without the latency of a real
# device (two periods of 23 ms at most). orlo runs without a terminal
# (standard output to /dev/null), and again on a pseudo-terminal of 80x51
# with its screen drawn; "paced" is orlo --paced-start. orlo-render,
# openmpt123 and xmp write their audio into a pipe (orlo-render --trim-start
# --wav -, openmpt123 --stdout, xmp -o -) as fast as they render it: for
# them the time is that of loading and rendering up to the first sound.
# "silence" is how long the song itself is silent from its start (in a
# render from where it starts): a live player cannot sound before that.
# BUILD names the build directory (default: build).
set -eu
# The players run with their defaults: no configuration file of the user's.
export XDG_CONFIG_HOME=/nonexistent
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
. "$root/bench/modules.sh"

runs=5
case "${1:-}" in
    ''|*[!0-9]*) ;;
    *) runs=$1; shift ;;
esac
for tool in python3 openmpt123 xmp; do
    command -v "$tool" >/dev/null || { echo "first_sound: $tool is needed" >&2; exit 1; }
done
for command in orlo orlo-render; do
    [ -x "$build/apps/$command" ] || { echo "first_sound: $build/apps/$command not built" >&2; exit 1; }
done
caches="$("$root/tools/fetch-modules.sh") $("$root/tools/fetch-modules.sh" --bench)"
if [ $# -eq 0 ]; then
    set -- clanlib-doc/b-title.mod ceferino-data/menu.xm ironseed-data/VOID.MOD \
        gambas3-examples/music.xm fb-music-high/frozen-mainzik-2p.xm
fi
for module in "$@"; do
    path=$(module_path "$module" "$caches")
    [ -n "$path" ] || { echo "first_sound: no module $module" >&2; exit 1; }
    shift
    set -- "$@" "$path"
done

python3 - "$build/apps" "$runs" "$@" <<'EOF'
import array, fcntl, os, statistics, struct, subprocess, sys, tempfile, termios, threading, time

apps, runs, modules = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
Limit = 20.0  # seconds: a player that has not sounded by then counts as never

def sounding(data):
    samples = array.array('h')
    samples.frombytes(data[: len(data) // 2 * 2])
    return any(samples)

def first_sound(command, disk=False, terminal=False):
    """Seconds from the start to the first sample that is not silence."""
    folder = tempfile.mkdtemp()
    env = dict(os.environ)
    out, master = subprocess.DEVNULL, None
    if disk:
        fifo = os.path.join(folder, 'device.raw')
        os.mkfifo(fifo)
        env.update(SDL_AUDIODRIVER='disk', SDL_DISKAUDIOFILE=fifo)
    else:
        out = subprocess.PIPE
    if terminal:
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', 51, 80, 0, 0))
        env['TERM'] = 'xterm-256color'
        drain = threading.Thread(target=lambda: drain_all(master), daemon=True)
    start = time.monotonic()
    player = subprocess.Popen(command, env=env, cwd=folder,
                              stdin=slave if terminal else subprocess.DEVNULL,
                              stdout=slave if terminal else out,
                              stderr=slave if terminal else subprocess.DEVNULL,
                              start_new_session=True)
    if terminal:
        os.close(slave)
        drain.start()
    source = os.open(fifo, os.O_RDONLY) if disk else player.stdout.fileno()
    result, head = None, b''
    while time.monotonic() - start < Limit:
        chunk = os.read(source, 65536)
        if not chunk:
            break
        if head is not None:  # a WAV stream starts with its 44-byte header
            head += chunk
            if len(head) < 44:
                continue
            chunk, head = head[44:] if head[:4] == b'RIFF' else head, None
        if sounding(chunk):
            result = time.monotonic() - start
            break
    player.kill()
    player.wait()
    if disk:
        os.close(source)
    else:
        player.stdout.close()
    if master is not None:
        os.close(master)
    return result

def drain_all(fd):
    try:
        while os.read(fd, 65536):
            pass
    except OSError:
        pass

players = [
    ('orlo', lambda m: first_sound([f'{apps}/orlo', m], disk=True)),
    ('orlo screen', lambda m: first_sound([f'{apps}/orlo', m], disk=True, terminal=True)),
    ('orlo paced', lambda m: first_sound([f'{apps}/orlo', '--paced-start', m], disk=True)),
    ('orlo-render', lambda m: first_sound([f'{apps}/orlo-render', '--trim-start', '--wav', '-', m])),
    ('openmpt123', lambda m: first_sound(['openmpt123', '--quiet', '--stdout', '--no-float',
                                          '--samplerate', '44100', m])),
    ('xmp', lambda m: first_sound(['xmp', '--quiet', '-o', '-', m])),
]

def leading_silence(module):
    """Milliseconds of silence at the song's start, as orlo-render --trim-start writes it."""
    render = subprocess.run([f'{apps}/orlo-render', '--trim-start', '--end', '60', '--wav', '-', module],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout[44:]
    samples = array.array('h')
    samples.frombytes(render[: len(render) // 2 * 2])
    first = next((i for i, v in enumerate(samples) if v), len(samples))
    return f'{first // 2 * 1000 // 44100}'

def shown(times):
    if any(t is None for t in times):
        return 'never'
    return f'{statistics.median(times) * 1000:.0f}'

print(f'first sound, ms from the start (median of {runs} runs)')
print(f"{'module':28} {'KB':>6} {'silence':>8}" + ''.join(f' {name:>12}' for name, _ in players))
for module in modules:
    cells = [leading_silence(module)] + [shown([measure(module) for _ in range(runs)]) for _, measure in players]
    name = os.path.basename(module)
    print(f'{name:28} {os.path.getsize(module) // 1024:6} {cells[0]:>8}' +
          ''.join(f' {cell:>12}' for cell in cells[1:]))
EOF
