#!/usr/bin/env bash
# Runs the import, folder sync, direct sync, browser and frame benchmarks one after another with modest
# rounds, printing the load before each and how long each took, and keeps everything in one file
# (build/bench-results/run_all-DATE.txt, or the path given). Run it on a quiet machine after
# scripts/build; it takes about 25 minutes there. The lines that hold the headline figures are
# gathered at the end. Every bench runs even if one fails; the run then exits 1, naming the failed.
#
#   bench/run_all.sh [OUTPUT_FILE]

set -u
cd "$(dirname "$0")/.." || exit 1
ROOT=$PWD
OUT=${1:-$ROOT/build/bench-results/run_all-$(date +%Y%m%d-%H%M%S).txt}
mkdir -p "$(dirname "$OUT")"

for need in build/host/corvinhall build/host/corvinhall-test-host build/bench/static_webview build/bench/byte_route_floor; do
  [ -x "$need" ] || { echo "$need is missing: run scripts/build first" >&2; exit 1; }
done

# Plain text in the file: no colour codes from the page's test runner.
export NO_COLOR=1
WINDOW=(xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- /usr/bin/python3)
# The host's link listens only on a private address: the direct sync runs in a network namespace of its own.
if [ "$(id -u)" = 0 ]; then NETNS=(unshare -n); else NETNS=(unshare -rn); fi

exec > >(tee "$OUT") 2>&1

failed=()
bench() {
  local name=$1
  shift
  echo
  echo "=== $name: $(date '+%F %T'), load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
  echo "\$ $*"
  local began=$SECONDS
  "$@" 2>&1 | grep --line-buffered -v -E '^dbus-daemon|^SpiRegistry'
  local status=${PIPESTATUS[0]}
  echo "=== $name: $((SECONDS - began)) s, exit status $status"
  [ "$status" = 0 ] || failed+=("$name")
}

echo "benchmarks of $(git rev-parse --short HEAD) ($(git log -1 --format=%s)), $(date '+%F %T')"
began=$SECONDS
bench "backup import, window" "${WINDOW[@]}" bench/import_window_bench.py --rounds 2
bench "backup import, test host" sh -c 'cd web && npm run --silent bench -- importBackup'
bench "folder sync, window" "${WINDOW[@]}" bench/sync_window_bench.py --rounds 2
bench "folder sync, test host" sh -c 'cd web && npm run --silent bench -- folderSync'
bench "direct sync, test host" "${NETNS[@]}" sh -c \
  'ip link set lo up && ip addr add 10.77.0.1/32 dev lo && cd web && npm run --silent bench -- directSync'
bench "vault browser" "${WINDOW[@]}" bench/browser_bench.py --rounds 2
bench "frames" "${WINDOW[@]}" bench/frame_bench.py --rounds 5

# The lines whose figures are followed from run to run, in the order above.
headline=$(grep -E "^backup import, (window|test host)|window/test host|^floor, the engine's byte route|\
^first folder sync, 10,000|^  test host \(min|direct sync: [0-9]|unlock to the first rows|slowest above it|\
anonymous above the bare work|^memory read once|^  start to|^  relock" "$OUT")
echo
echo "=== the headline figures (min / median / max where three are given), all in $((SECONDS - began)) s"
echo "$headline"
echo "written to $OUT"
# Every bench has run; a failed one still fails the whole run.
if [ ${#failed[@]} != 0 ]; then
  echo "${#failed[@]} failed:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
