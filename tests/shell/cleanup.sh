# Sourced by the end-to-end scripts right after `set -eu` (the Windows ones
# once they run inside the Wine prefix). Makes $work, a fresh temporary
# directory, and installs the one exit trap: on every way out, a passed run,
# a failed check or SIGINT/SIGTERM, it ends the processes the script named,
# unmounts what it mounted, deletes the network namespaces it added and
# removes $work. Name a thing before the step that makes it, so a failure in
# that step leaves nothing behind.
#
# cleanup_processes [-SIGNAL] [--no-wait] VAR...: end the processes whose ids
#   VAR holds when the script ends (empty, one id or a list), with SIGTERM
#   or SIGNAL, and wait for them unless --no-wait.
# cleanup_unmount PATH...: unmounted after the processes have ended.
# cleanup_netns NAME...: network namespaces deleted after that.

cleanup_process_entries=""
cleanup_mounts=""
cleanup_namespaces=""

cleanup_processes() {
  local signal waits name
  signal=TERM
  waits=yes
  while [ $# -gt 0 ]; do
    case $1 in
      --no-wait) waits=no ;;
      -*) signal=${1#-} ;;
      *) break ;;
    esac
    shift
  done
  for name in "$@"; do
    cleanup_process_entries="$cleanup_process_entries $signal:$waits:$name"
  done
}

cleanup_unmount() {
  cleanup_mounts="$cleanup_mounts $*"
}

cleanup_netns() {
  cleanup_namespaces="$cleanup_namespaces $*"
}

# Paths and names are the script's own, without blanks.
cleanup_run() {
  local entry signal waits name ids id waited path namespace
  waited=""
  for entry in $cleanup_process_entries; do
    signal=${entry%%:*}
    waits=${entry#*:}
    waits=${waits%%:*}
    name=${entry##*:}
    eval "ids=\${$name:-}"
    for id in $ids; do
      kill "-$signal" "$id" 2>/dev/null || true
      [ "$waits" = no ] || waited="$waited $id"
    done
  done
  for id in $waited; do wait "$id" 2>/dev/null || true; done
  for path in $cleanup_mounts; do umount "$path" 2>/dev/null || true; done
  for namespace in $cleanup_namespaces; do ip netns del "$namespace" 2>/dev/null || true; done
  rm -rf "$work"
}

work=$(mktemp -d)
trap cleanup_run EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
