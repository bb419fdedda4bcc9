// Writes the small encrypted rekordbox test libraries under tests/rekordbox/data/ with an
// independent SQLCipher 4 implementation (the npm package better-sqlite3-multiple-ciphers),
// so the project's own decryption is checked against files it did not write.
//
//   cd tools/rekordbox-fixtures && npm install     (node_modules/ is git-ignored)
//   node gen_rekordbox_fixtures.js [output folder]  (default: ../../tests/rekordbox/data)
//
// Output:
//   library.db, library.db-wal  a library in WAL mode copied while its connection is open: the
//                               main file holds the base rows, the WAL two commits on top of them
//                               (commit 1: title of c1 "One (edit)", new track c4; commit 2, several
//                               pages: title "One (second edit)", c4 added to the playlist "Set").
//   other_key.db                 one page-set library with another passphrase.
// CI never runs this: the files it writes are committed.
'use strict';
const fs = require('fs');
const path = require('path');
const Database = require('better-sqlite3-multiple-ciphers');

const out = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'tests', 'rekordbox', 'data'));
const PASSPHRASE = '402fd482c38817c35ffa8ffb8c7d93143b749e7d315df7a81732a1ff43608497';

function open(file, passphrase) {
  for (const f of [file, file + '-wal', file + '-shm']) fs.rmSync(f, { force: true });
  const db = new Database(file);
  db.pragma("cipher='sqlcipher'");
  db.pragma('legacy=4');
  db.pragma(`key='${passphrase}'`);
  return db;
}

const SCHEMA = `
CREATE TABLE djmdArtist (ID VARCHAR(255) PRIMARY KEY, Name VARCHAR(255), rb_local_deleted TINYINT(1) DEFAULT 0);
CREATE TABLE djmdAlbum (ID VARCHAR(255) PRIMARY KEY, Name VARCHAR(255), rb_local_deleted TINYINT(1) DEFAULT 0);
CREATE TABLE djmdGenre (ID VARCHAR(255) PRIMARY KEY, Name VARCHAR(255), rb_local_deleted TINYINT(1) DEFAULT 0);
CREATE TABLE djmdKey (ID VARCHAR(255) PRIMARY KEY, ScaleName VARCHAR(255), rb_local_deleted TINYINT(1) DEFAULT 0);
CREATE TABLE djmdContent (ID VARCHAR(255) PRIMARY KEY, FolderPath VARCHAR(255), FileNameL VARCHAR(255),
  Title VARCHAR(255), ArtistID VARCHAR(255), AlbumID VARCHAR(255), GenreID VARCHAR(255), KeyID VARCHAR(255),
  BPM INTEGER, Length INTEGER, BitRate INTEGER, Rating INTEGER, ReleaseYear INTEGER, DJPlayCount INTEGER,
  rb_local_deleted TINYINT(1) DEFAULT 0);
CREATE TABLE djmdCue (ID VARCHAR(255) PRIMARY KEY, ContentID VARCHAR(255), InMsec INTEGER, OutMsec INTEGER,
  Kind INTEGER, rb_local_deleted TINYINT(1) DEFAULT 0);
CREATE TABLE djmdPlaylist (ID VARCHAR(255) PRIMARY KEY, Seq INTEGER, Name VARCHAR(255), Attribute INTEGER,
  ParentID VARCHAR(255), rb_local_deleted TINYINT(1) DEFAULT 0);
CREATE TABLE djmdSongPlaylist (ID VARCHAR(255) PRIMARY KEY, PlaylistID VARCHAR(255), ContentID VARCHAR(255),
  TrackNo INTEGER, rb_local_deleted TINYINT(1) DEFAULT 0);
`;

const BASE_ROWS = `
INSERT INTO djmdArtist VALUES ('a1', 'Artist One', 0);
INSERT INTO djmdAlbum VALUES ('al1', 'Album One', 0);
INSERT INTO djmdGenre VALUES ('g1', 'House', 0);
INSERT INTO djmdKey VALUES ('k1', 'Am', 0);
INSERT INTO djmdContent VALUES ('c1', '/Music/One.mp3', 'One.mp3', 'One', 'a1', 'al1', 'g1', 'k1',
  12800, 245, 320, 3, 2019, 4, 0);
INSERT INTO djmdContent VALUES ('c2', '', 'Two.mp3', 'Two', NULL, NULL, NULL, '0',
  12345, 300, 1411, 0, 0, 0, 0);
INSERT INTO djmdContent VALUES ('c3', '/Music/Gone.mp3', 'Gone.mp3', 'Gone', 'a1', NULL, NULL, NULL,
  12000, 200, 320, 0, 2001, 1, 1);
INSERT INTO djmdCue VALUES ('q1', 'c1', 1000, -1, 0, 0);
INSERT INTO djmdCue VALUES ('q2', 'c1', 2000, -1, 1, 0);
INSERT INTO djmdCue VALUES ('q3', 'c1', 3000, 7000, 4, 0);
INSERT INTO djmdCue VALUES ('q4', 'c1', 4000, -1, 0, 1);
INSERT INTO djmdPlaylist VALUES ('p1', 1, 'Set', 0, 'root', 0);
INSERT INTO djmdPlaylist VALUES ('p2', 2, 'Folder', 1, 'root', 0);
INSERT INTO djmdPlaylist VALUES ('p3', 3, 'Deleted list', 0, 'root', 1);
INSERT INTO djmdPlaylist VALUES ('p4', 4, 'Only gone', 0, 'p2', 0);
INSERT INTO djmdSongPlaylist VALUES ('s1', 'p1', 'c2', 2, 0);
INSERT INTO djmdSongPlaylist VALUES ('s2', 'p1', 'c1', 1, 0);
INSERT INTO djmdSongPlaylist VALUES ('s3', 'p1', 'c2', 3, 1);
INSERT INTO djmdSongPlaylist VALUES ('s4', 'p3', 'c1', 1, 0);
INSERT INTO djmdSongPlaylist VALUES ('s5', 'p4', 'c3', 1, 0);
`;

fs.mkdirSync(out, { recursive: true });

// The WAL library.
{
  const tmp = fs.mkdtempSync(path.join(require('os').tmpdir(), 'rbfix-'));
  const file = path.join(tmp, 'library.db');
  const db = open(file, PASSPHRASE);
  db.pragma('journal_mode=WAL');
  db.pragma('wal_autocheckpoint=0');
  db.exec(SCHEMA);
  db.exec(BASE_ROWS);
  db.pragma('wal_checkpoint(TRUNCATE)');
  db.exec(`BEGIN;
    UPDATE djmdContent SET Title = 'One (edit)' WHERE ID = 'c1';
    INSERT INTO djmdContent VALUES ('c4', '/Music/Four.mp3', 'Four.mp3', 'Four', NULL, NULL, NULL, NULL,
      13000, 180, 256, 0, 2024, NULL, 0);
    COMMIT;`);
  db.exec(`BEGIN;
    UPDATE djmdContent SET Title = 'One (second edit)' WHERE ID = 'c1';
    INSERT INTO djmdSongPlaylist VALUES ('s6', 'p1', 'c4', 4, 0);
    COMMIT;`);
  // Copied while the connection is open, before any checkpoint folds the WAL back.
  fs.copyFileSync(file, path.join(out, 'library.db'));
  fs.copyFileSync(file + '-wal', path.join(out, 'library.db-wal'));
  db.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}

// A library with another passphrase, rollback journal.
{
  const tmp = fs.mkdtempSync(path.join(require('os').tmpdir(), 'rbfix-'));
  const file = path.join(tmp, 'other_key.db');
  const db = open(file, 'not the rekordbox passphrase');
  db.exec(SCHEMA);
  db.exec(BASE_ROWS);
  db.close();
  fs.copyFileSync(file, path.join(out, 'other_key.db'));
  fs.rmSync(tmp, { recursive: true, force: true });
}
console.log('written to ' + out);
