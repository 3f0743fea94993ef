#!/usr/bin/env bash
# Renders packaging/icons/velto-slice.svg into the PNG sizes the hicolor
# icon theme uses, with the system's headless Chromium (transparent
# background). The PNGs are committed: run this only after changing the SVG,
# and look at the results.
set -euo pipefail
dir="$(cd "$(dirname "$0")/../packaging/icons" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for size in 16 24 32 48 64 128 256; do
  cat >"$work/icon.html" <<HTML
<!doctype html><html><head><style>html,body{margin:0;background:transparent;overflow:hidden}
img{display:block;width:${size}px;height:${size}px}</style></head>
<body><img src="file://$dir/velto-slice.svg"></body></html>
HTML
  chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars \
    --allow-file-access-from-files --default-background-color=00000000 \
    --window-size="$size,$size" --screenshot="$dir/velto-slice-$size.png" \
    "file://$work/icon.html" >/dev/null 2>&1
done
