#!/usr/bin/env bash
# Writes what vorlo-scan prints over fixed homes, with the parts that change from run to run
# (submission_id, submitted_at, the anonymous collection name's digits) replaced by fixed text, so
# that two builds can be compared byte for byte:
#
#   tools/bundle-snapshot.sh [--without-ids] BUILD_FOLDER OUT_FOLDER [HOMES_FOLDER]
#
# --without-ids also writes every track id as "<id>", and the file names of a rekordbox result
# read from its XML export as "<name>", for comparing a change of the ids only.
#
# HOMES_FOLDER (default: OUT_FOLDER/../bundle-homes) holds the homes; they are made once when
# missing: "generated" by gen_collection at scale 0.2, and "fixtures" from ../shared/fixtures when
# that folder is present (copied, never linked: the run reads its own copy). To compare a change:
#
#   tools/bundle-snapshot.sh build-before /tmp/before /tmp/homes
#   tools/bundle-snapshot.sh build        /tmp/after  /tmp/homes
#   diff -r /tmp/before /tmp/after && echo same
set -euo pipefail
cd "$(dirname "$0")/.."
without_ids=
if [ "${1:-}" = --without-ids ]; then
  without_ids=1
  shift
fi
if [ $# -lt 2 ]; then
  sed -n '2,15p' "$0" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
out=$2
homes=${3:-$out/../bundle-homes}
mkdir -p "$out" "$homes"
homes=$(cd "$homes" && pwd)
fixtures=../shared/fixtures

if [ ! -d "$homes/generated" ]; then
  mkdir -p "$homes/generated.tmp"
  "$build/tools/gen_collection" "$homes/generated.tmp" 0.2 8 >/dev/null
  mv "$homes/generated.tmp" "$homes/generated"
fi
if [ -d "$fixtures" ] && [ ! -d "$homes/fixtures" ]; then
  h="$homes/fixtures.tmp"
  mkdir -p "$h/Music/iTunes" "$h/Library/Pioneer/rekordbox"
  cp -R "$fixtures/serato/usb-drive/_Serato_" "$h/Music/_Serato_"
  cp "$fixtures/rekordbox/rb6_master_locked.db" "$h/Library/Pioneer/rekordbox/master.db"
  cp "$fixtures/rekordbox/rb6_database.xml" "$h/Library/Pioneer/rekordbox/rekordbox.xml"
  cp "$fixtures/itunes/Test Library.xml" "$h/Music/iTunes/iTunes Music Library.xml"
  mv "$h" "$homes/fixtures"
fi

no_volumes="$homes/no-volumes"
mkdir -p "$no_volumes"
normalise() {
  sed -E -e 's/"submission_id": ?"[0-9a-f-]{36}"/"submission_id":"<id>"/' \
    -e 's/"submitted_at": ?[0-9.eE+-]+/"submitted_at":<time>/' \
    -e 's/ANONYME-[0-9]{6}/ANONYME-<digits>/g' |
    if [ -n "$without_ids" ]; then
      python3 -c '
import json, sys
doc = json.loads(sys.stdin.read().replace(":<time>", ":\"<time>\"", 1))
rekordbox_xml = (doc.get("data", {}).get("rekordbox") or {}).get("method") == "xml"
def walk(v, source=None):
    if isinstance(v, dict):
        for k in list(v):
            if k == "id" and isinstance(v[k], str):
                v[k] = "<id>"
            elif k == "track_ids":
                v[k] = ["<id>"] * len(v[k])
            elif k == "filename" and source == "rekordbox" and rekordbox_xml:
                v[k] = "<name>"
            else:
                walk(v[k], k if source is None and k in doc.get("data", {}) else source)
    elif isinstance(v, list):
        for x in v:
            walk(x, source)
walk(doc.get("data", {}))
json.dump(doc, sys.stdout, ensure_ascii=False, indent=1)
'
    else
      cat
    fi
}
# Every program the build knows (its --help names them), each given with --source.
sources=()
for key in djay serato rekordbox itunes traktor virtualdj engine; do
  "$build/vorlo-scan" --help 2>&1 | grep -q "$key" && sources+=(--source "$key")
done
for home in "$homes"/*/; do
  name=$(basename "$home")
  [ "$name" = no-volumes ] && continue
  # A home that holds its own volumes folder (the generated one: drives of Serato, VirtualDJ,
  # Engine DJ and the shared files) is scanned with it.
  volumes="$no_volumes"
  [ -d "$home/Volumes" ] && volumes="$home/Volumes"
  for mode in named anonymous; do
    flags=(--dj-name "DJ Test")
    [ "$mode" = anonymous ] && flags=(--anonymous)
    HOME="$home" VORLO_VOLUMES_DIR="$volumes" \
      "$build/vorlo-scan" --quiet "${sources[@]}" "${flags[@]}" 2>/dev/null |
      normalise >"$out/$name-$mode.json" ||
      HOME="$home" VORLO_VOLUMES_DIR="$volumes" \
        "$build/vorlo-scan" "${sources[@]}" "${flags[@]}" 2>/dev/null |
        normalise >"$out/$name-$mode.json"
    echo "$out/$name-$mode.json: $(wc -c <"$out/$name-$mode.json") bytes"
  done
done
