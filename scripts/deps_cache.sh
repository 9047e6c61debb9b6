# The cache steps that the dependency scripts share. Sourced by them once
# they have set log (a function), prefix (the cache folder of this build),
# key_text and required (the files, relative to the prefix, that a complete
# build holds).
#
#   deps_complete         the prefix holds a finished build
#   deps_lock FILE        takes the lock FILE for the rest of the run: one
#                         build at a time per cache
#   deps_begin NAME       empties the prefix and makes the work folder $work
#                         (TMPDIR/NAME.XXXXXX, removed at exit) with $logs
#   fail_with_log WHAT LOG  says WHAT failed with the end of LOG and exits
#   deps_finish SRC...    checks the required files, records the key and
#                         the source folders' names, marks the prefix
#                         complete and prints it

deps_complete() {
  [ -f "$prefix/.complete" ] || return 1
  local f
  for f in "${required[@]}"; do
    [ -f "$prefix/$f" ] || return 1
  done
}

deps_lock() {
  exec 9>"$1"
  flock 9
}

deps_begin() {
  start=$(date +%s)
  log "building into $prefix ($key_text)"
  rm -rf "$prefix"
  mkdir -p "$prefix"
  # The work folder must be reachable by apt's unprivileged download user.
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  chmod 755 "$work"
  trap 'rm -rf "$work"' EXIT
  logs=$work/logs
  mkdir -p "$logs"
}

fail_with_log() {
  log "$1 failed; last lines of $2:"
  tail -n 40 "$2" >&2 || true
  exit 1
}

deps_finish() {
  local f d
  for f in "${required[@]}"; do
    [ -f "$prefix/$f" ] || { log "missing $prefix/$f after the build"; exit 1; }
  done
  {
    echo "$key_text"
    for d in "$@"; do basename "$d"; done
  } >"$prefix/versions.txt"
  touch "$prefix/.complete"
  log "done in $(( $(date +%s) - start )) s"
  echo "$prefix"
}
