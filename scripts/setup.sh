#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine.
# Idempotent: when every package is already present it returns without touching apt.
set -euo pipefail

I386_PKGS=(
  zlib1g-dev:i386 libminizip-dev:i386 libtomcrypt-dev:i386 libtommath-dev:i386
  libmbedtls-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
  libncurses-dev:i386 liblua5.4-dev:i386
)
HOST_PKGS=(
  g++-multilib cmake make clang-14 libclang-rt-14-dev zip unzip tmux python3
  qstat iproute2 python3-rcon strace geoip-database geoip-bin
  python3-pyftpdlib curl openssl chromium chromium-driver python3-selenium
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The Source RCON peer of the remote-console tests, kept inside the build folder (never global).
RCON_SRCDS_VERSION=2.1.1
NODE_PEERS="$(cd "$(dirname "$0")/.." && pwd)/build/node_peers"
install_node_peers() {
  if [ -f "$NODE_PEERS/node_modules/rcon-srcds/package.json" ]; then return 0; fi
  mkdir -p "$NODE_PEERS"
  npm install --prefix "$NODE_PEERS" --no-audit --no-fund --silent "rcon-srcds@$RCON_SRCDS_VERSION" >/dev/null
}

missing=()
for p in "${I386_PKGS[@]}" "${HOST_PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# npm may come with a Node.js that is not Debian's; Debian's is installed only when there is none.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); HOST_PKGS+=(npm); fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  missing+=(i386-arch)
fi
if [ ${#missing[@]} -eq 0 ]; then
  install_node_peers
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${I386_PKGS[@]}" "${HOST_PKGS[@]}"
install_node_peers
