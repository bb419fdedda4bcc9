#!/usr/bin/env bash
# Writes a synthetic home folder with every source, from the project's generators:
#
#   tools/demo_home.sh BUILD_FOLDER HOME_FOLDER [ITUNES_TRACKS]
#
# Serato (database V2, crates, history sessions, tagged MP3 files under HOME/audio), djay Pro
# (media library database), Rekordbox (the small encrypted test library of tests/rekordbox/data,
# when this checkout has it), an iTunes / Music XML export of ITUNES_TRACKS tracks (500), a
# Traktor folder (collection.nml of 300 entries, 6 playlists, 3 history files), VirtualDJ (its home
# folder, and a drive under HOME/Volumes) and an Engine DJ library (Music/Engine Library).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  sed -n '2,9p' "$0" >&2
  exit 2
fi
build=$1
home=$2
itunes_tracks=${3:-500}
mkdir -p "$home"

"$build/tools/gen_serato" "$home" 300 --audio 2
"$build/tools/gen_djay_library" "$home" 400 6 30 200
mkdir -p "$home/Music/iTunes"
"$build/tools/gen_itunes" "$home/Music/iTunes/iTunes Music Library.xml" "$itunes_tracks" 8 25
"$build/tools/gen_traktor" "$home" 300 6 3 30
"$build/tools/gen_engine" "$home" 300 6 3
"$build/tools/gen_virtualdj" "$home" "$home/Volumes" 300 6 3
rekordbox_db=tests/rekordbox/data/library.db
if [ -f "$rekordbox_db" ]; then
  mkdir -p "$home/Library/Pioneer/rekordbox"
  cp "$rekordbox_db" "$home/Library/Pioneer/rekordbox/master.db"
  if [ -f "$rekordbox_db-wal" ]; then
    cp "$rekordbox_db-wal" "$home/Library/Pioneer/rekordbox/master.db-wal"
  fi
  echo "Rekordbox: the encrypted test library copied to Library/Pioneer/rekordbox/master.db"
else
  echo "Rekordbox: no test library in this checkout; its card stays unticked"
fi
