#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Called by `make run` and `make test`; safe to run again at any time.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libgtest-dev
  libcurl4-openssl-dev
  nlohmann-json3-dev
  libcpp-httplib-dev
  libpng-dev libjpeg62-turbo-dev zlib1g-dev libdeflate-dev
  libimagequant-dev
  # MBTiles archives and WebP tiles; the archive tests open MBTiles with
  # GDAL's gdalinfo, as users' GIS tools do.
  libsqlite3-dev libwebp-dev libxxhash-dev gdal-bin
  # The desktop window (GTK 3 + WebKitGTK). WebKit needs the Mesa drivers at
  # run time (only a recommended package); the window tests run on Xvfb.
  libwebkit2gtk-4.1-dev libgtk-3-dev libgl1-mesa-dri
  xvfb xauth openbox
  # The end-to-end test drives the system's Chromium (never a downloaded
  # browser); the page's Chinese texts need a CJK font in the window and in
  # the browser alike.
  chromium fonts-noto-cjk
)
# node and npm build the front end (Vite) and the preview template (Leaflet
# from npm, inlined). A node already on the PATH (from any source) is kept
# as it is; the front end's build tools need Node 20.19 or later.
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

check_node() {
  local v
  v="$(node -e 'process.stdout.write(process.versions.node)' 2>/dev/null || true)"
  if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number);process.exit(a>20||(a===20&&b>=19)?0:1)' 2>/dev/null; then
    echo "install-deps: node ${v:-(none)} is too old: the front end's build needs Node 20.19 or later" >&2
    exit 1
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  check_node
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
else
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
check_node
