#!/usr/bin/env bash
# Renders the committed PNG images from their SVG sources. Run after editing an SVG.
set -euo pipefail
cd "$(dirname "$0")"
if ! command -v rsvg-convert >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends librsvg2-bin fonts-dejavu-core >/dev/null
fi
rsvg-convert -w 512 -h 512 skerrypull.svg -o Skerrypull.png
rsvg-convert -w 820 -h 160 logo.svg -o logo.png
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" skerrypull.svg -o "icons/skerrypull-$size.png"
done
