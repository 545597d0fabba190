# Sourced by the other scripts: installs the Debian packages that are missing.

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config python3 python3-matplotlib libpng-dev zlib1g-dev libgtest-dev libgmock-dev)

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
    local native package missing=()
    native=$(dpkg --print-architecture)
    for package in "$@"; do
        # Without an architecture, the armhf twin of a library would count as installed.
        local names=("$package")
        [[ $package == *:* ]] || names=("$package:$native" "$package:all")
        [[ $(dpkg-query -W -f='${Status}\n' "${names[@]}" 2>/dev/null) == *"install ok installed"* ]] ||
            missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0

    echo "Installing ${missing[*]}"
    [[ ${missing[*]} != *:armhf* ]] || as_root dpkg --add-architecture armhf
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
