# Fetches Debian source packages with a private apt configuration whose only
# entries are source entries that mirror the machine's own binary entries;
# the machine's apt state is left alone. Sourced by the dependency scripts.
#
#   debian_source_setup WORK LOGS   writes the configuration under WORK/apt,
#                                   exports APT_CONFIG and updates the index
#   debian_source_fetch DEST PKG    apt-get source PKG (Debian's patches
#                                   applied) into DEST
#   debian_source_dir DEST VERSION  the unpacked folder in DEST whose
#                                   upstream version starts with VERSION

debian_source_setup() {
  local work=$1 logs=$2 machine_sources=/etc/apt/sources.list.d/debian.sources
  [ -f "$machine_sources" ] || { echo "$machine_sources not found" >&2; return 1; }
  local apt_dir=$work/apt
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"
  : >"$apt_dir/sources.list"
  awk '
    function flush() {
      if (is_deb && uris != "" && suites != "") {
        printf "Types: deb-src\nURIs: %s\nSuites: %s\n", uris, suites
        if (comps != "") printf "Components: %s\n", comps
        if (signed != "") printf "Signed-By: %s\n", signed
        printf "\n"
      }
      is_deb = 0; uris = ""; suites = ""; comps = ""; signed = ""; field = ""
    }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    /^[ \t]/ {
      if (field == "signed-by") signed = signed "\n" $0
      next
    }
    {
      name = tolower(substr($0, 1, index($0, ":") - 1))
      value = substr($0, index($0, ":") + 1)
      sub(/^[ \t]+/, "", value); sub(/[ \t]+$/, "", value)
      field = name
      if (name == "types") { if (value ~ /(^| )deb( |$)/) is_deb = 1 }
      else if (name == "uris") uris = value
      else if (name == "suites") suites = value
      else if (name == "components") comps = value
      else if (name == "signed-by") signed = value
    }
    END { flush() }
  ' "$machine_sources" >"$apt_dir/sources.list.d/sources.sources"
  [ -s "$apt_dir/sources.list.d/sources.sources" ] || { echo "no deb entries in $machine_sources" >&2; return 1; }
  cat >"$apt_dir/apt.conf" <<CONF
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
CONF
  export APT_CONFIG=$apt_dir/apt.conf
  apt-get update -q >"$logs/apt-update.log" 2>&1 || {
    echo "apt-get update failed:" >&2; tail -n 40 "$logs/apt-update.log" >&2; return 1; }
}

debian_source_fetch() {
  local dest=$1 wanted=$2
  mkdir -p "$dest"
  (cd "$dest" && apt-get source -q "$wanted")
}

debian_source_dir() {
  local dest=$1 version=$2 d
  for d in "$dest"/*/; do
    case "$(basename "$d")" in
      *-"$version"*) echo "${d%/}"; return 0 ;;
    esac
  done
  echo "no source of version $version in $dest" >&2
  return 1
}
