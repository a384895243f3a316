# Shared by scripts/bench and scripts/test: the Debian packages, the build
# into out/ and a private X server. Sourced, not run.

MRTFILL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MRTFILL_OUT="$MRTFILL_ROOT/out"
MRTFILL_PROGRAMS=(mrtfill_mask_out0 mrtfill_mask_out1 mrtfill_drawbuf_out0 mrtfill_drawbuf_out1)

# What building and running the programs needs.
BENCH_PACKAGES=(cmake make g++ libglfw3-dev libglew-dev libgl-dev libgl1-mesa-dri xvfb xdotool)
# What the tests need on top.
TEST_PACKAGES=(libgtest-dev libx11-dev xauth apitrace heaptrack)

die() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

package_installed() {
    [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

# Installs the named packages that are missing: as root through apt-get,
# otherwise it says the exact command and stops.
ensure_packages() {
    command -v dpkg-query >/dev/null || die "this needs a Debian system (dpkg-query not found)"
    local missing=()
    local package
    for package in "$@"; do
        package_installed "$package" || missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return 0
    local install=(apt-get install -y --no-install-recommends "${missing[@]}")
    if ((EUID != 0)); then
        echo "$(basename "$0"): missing Debian packages: ${missing[*]}" >&2
        echo "install them as root with:" >&2
        echo "  apt-get update && DEBIAN_FRONTEND=noninteractive ${install[*]}" >&2
        exit 1
    fi
    echo "installing ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${install[@]}" -qq
}

# Configures a build tree of the given build type; the other arguments go
# to the configure step: configure_tree DIR TYPE [ARG...]
configure_tree() {
    local dir="$1" type="$2"
    shift 2
    cmake -S "$MRTFILL_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
}

# Builds the named targets of a configured tree, or all of them for none:
# build_targets DIR [TARGET...]
build_targets() {
    local dir="$1"
    shift
    cmake --build "$dir" --parallel "$(nproc)" ${1:+--target "$@"} >/dev/null
}

# Configures and builds everything into out/ as a release build; the
# arguments go to the configure step.
build_into_out() {
    configure_tree "$MRTFILL_OUT" Release "$@"
    build_targets "$MRTFILL_OUT"
}

# Starts Xvfb on a display it picks itself and exports DISPLAY; the caller
# stops it with stop_private_x_server. Sets PRIVATE_X_PID.
PRIVATE_X_PID=""
start_private_x_server() {
    local number_file
    number_file="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
    PRIVATE_X_PID=$!
    local tries=0
    until grep -q . "$number_file"; do
        if ! kill -0 "$PRIVATE_X_PID" 2>/dev/null || ((++tries > 300)); then
            rm -f "$number_file"
            die "Xvfb did not start"
        fi
        sleep 0.1
    done
    export DISPLAY=":$(head -n 1 "$number_file")"
    rm -f "$number_file"
}

stop_private_x_server() {
    if [[ -n "$PRIVATE_X_PID" ]]; then
        kill "$PRIVATE_X_PID" 2>/dev/null || true
        wait "$PRIVATE_X_PID" 2>/dev/null || true
        PRIVATE_X_PID=""
    fi
}
