# Installs missing Debian packages (only when run as root; otherwise says what is missing; where
# dpkg-query is missing, checks nothing).
# Sourced by scripts/run, scripts/test and scripts/package: sk_need_packages pkg...
# apt's own output is kept out of sight and shown only when it fails.
sk_need_packages() {
  # Without dpkg-query (not Debian, or a system without dpkg) nothing can be checked: say so once
  # and go on, so that CMake names whatever is really missing.
  if ! command -v dpkg-query > /dev/null; then
    echo "== dpkg-query not found: not checking for the Debian packages $* (install their equivalents)" >&2
    return 0
  fi
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    local sudo=""
    command -v sudo > /dev/null && sudo="sudo "
    echo "Missing Debian packages: ${missing[*]} (run as root, or: ${sudo}apt-get install ${missing[*]})" >&2
    return 1
  fi
  echo "== installing: ${missing[*]}"
  local log
  log=$(mktemp "${TMPDIR:-/tmp}/sekundomer-apt-XXXXXX")
  if ! { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"; } > "$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "== installing failed: ${missing[*]}" >&2
    return 1
  fi
  rm -f "$log"
}

# Runs a build command showing one line per step: CMake's progress lines ("[ 42%] Building ...")
# as they come, and everything else only when the command fails.
sk_build() {
  local log status=0
  log=$(mktemp "${TMPDIR:-/tmp}/sekundomer-build-XXXXXX")
  "$@" > "$log" 2>&1 &
  local pid=$!
  tail -n +1 -f --pid="$pid" "$log" | grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)' || true
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "== failed: $*" >&2
  fi
  rm -f "$log"
  return "$status"
}
