#!/usr/bin/env bash
# Draws the tray program's icon and writes it as an .ico file: a white padlock on a blue rounded
# square, at 16, 32 and 48 pixels, 32-bit colour with alpha, each pixel the average of 4 x 4
# samples. Shapes are given on a 1000 x 1000 grid over the icon.
# Usage: draw-icon.sh OUTPUT.ico
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUTPUT.ico" >&2; exit 2; }

sizes=(16 32 48)
blue=(0xE8 0x6D 0x2B)  # B G R
white=(0xFF 0xFF 0xFF)

# Inside a rectangle [x0,x1] x [y0,y1] with corners rounded by r.
in_round_rect() {  # x y x0 y0 x1 y1 r
  local x=$1 y=$2 x0=$3 y0=$4 x1=$5 y1=$6 r=$7 cx cy
  ((x >= x0 && x <= x1 && y >= y0 && y <= y1)) || return 1
  cx=$x cy=$y
  ((x < x0 + r)) && cx=$((x0 + r))
  ((x > x1 - r)) && cx=$((x1 - r))
  ((y < y0 + r)) && cy=$((y0 + r))
  ((y > y1 - r)) && cy=$((y1 - r))
  (((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r))
}

# Sets `hit`: 0 outside the tile, 1 on the blue tile, 2 on the white padlock.
sample() {  # x y
  local x=$1 y=$2 d
  hit=0
  in_round_rect "$x" "$y" 40 40 960 960 200 || return 0
  hit=1
  # Keyhole: a round head over a narrow slot, cut out of the body.
  d=$(((x - 500) * (x - 500) + (y - 590) * (y - 590)))
  if ((d <= 60 * 60)) || ((x >= 474 && x <= 526 && y >= 590 && y <= 720)); then return 0; fi
  # Body.
  if in_round_rect "$x" "$y" 260 450 740 810 70; then hit=2; return 0; fi
  # Shackle: the upper half of a ring, with legs down into the body.
  d=$(((x - 500) * (x - 500) + (y - 450) * (y - 450)))
  if ((y <= 450 && d <= 185 * 185 && d >= 115 * 115)); then hit=2; fi
  if ((y > 450 && y <= 480 && ((x >= 315 && x <= 385) || (x >= 615 && x <= 685)))); then hit=2; fi
  return 0
}

le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) \
  $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }

# One image: BITMAPINFOHEADER, the pixels bottom row first (B G R A), an all-zero AND mask.
image() {  # size
  local s=$1 px py sx sy x y tile paper v out=() a c mask_row hex
  out+=("$(le32 40)$(le32 "$s")$(le32 $((2 * s)))$(le16 1)$(le16 32)$(le32 0)")
  out+=("$(le32 $((s * s * 4)))$(le32 0)$(le32 0)$(le32 0)$(le32 0)")
  for ((py = s - 1; py >= 0; py--)); do
    local row=""
    for ((px = 0; px < s; px++)); do
      tile=0 paper=0
      for ((sy = 0; sy < 4; sy++)); do
        for ((sx = 0; sx < 4; sx++)); do
          x=$((((px * 4 + sx) * 2 + 1) * 1000 / (s * 8)))
          y=$((((py * 4 + sy) * 2 + 1) * 1000 / (s * 8)))
          sample "$x" "$y"
          ((hit >= 1)) && tile=$((tile + 1))
          ((hit == 2)) && paper=$((paper + 1))
        done
      done
      a=$((tile * 255 / 16))
      for c in 0 1 2; do
        if ((tile == 0)); then v=0; else
          v=$(((white[c] * paper + blue[c] * (tile - paper)) / tile))
        fi
        printf -v hex '\\x%02x' "$v"
        row+=$hex
      done
      printf -v hex '\\x%02x' "$a"
      row+=$hex
    done
    out+=("$row")
  done
  mask_row=$(((s + 31) / 32 * 4))
  for ((py = 0; py < s * mask_row; py++)); do out+=('\x00'); done
  printf '%s' "${out[@]}"
}

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
count=${#sizes[@]}
offset=$((6 + 16 * count))
{
  printf "$(le16 0)$(le16 1)$(le16 "$count")"
  for s in "${sizes[@]}"; do
    bytes=$((40 + s * s * 4 + (s + 31) / 32 * 4 * s))
    printf -v hex '\\x%02x' "$s"
    printf "$hex$hex\\x00\\x00$(le16 1)$(le16 32)$(le32 "$bytes")$(le32 "$offset")"
    offset=$((offset + bytes))
  done
  for s in "${sizes[@]}"; do printf "$(image "$s")"; done
} >"$tmp"
mv "$tmp" "$1"
trap - EXIT
