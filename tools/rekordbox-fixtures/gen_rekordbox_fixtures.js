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
//   history.db, history.db-wal   the same tables with rekordbox's play history tables (djmdHistory,
//                                djmdSongHistory, their columns as rekordbox 6 has them): a folder,
//                                lists, a deleted list, a deleted song, songs whose content is
//                                deleted, missing or without a path, created_at texts with and
//                                without milliseconds and offset; the WAL holds one commit adding a
//                                song to a list.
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

const HISTORY_SCHEMA = `
CREATE TABLE djmdHistory (ID VARCHAR(255) PRIMARY KEY, Seq INTEGER DEFAULT NULL, Name VARCHAR(255) DEFAULT NULL,
  Attribute INTEGER DEFAULT NULL, ParentID VARCHAR(255) DEFAULT NULL, DateCreated VARCHAR(255) DEFAULT NULL,
  UUID VARCHAR(255) DEFAULT NULL, rb_data_status INTEGER DEFAULT 0, rb_local_data_status INTEGER DEFAULT 0,
  rb_local_deleted TINYINT(1) DEFAULT 0, rb_local_synced TINYINT(1) DEFAULT 0, usn BIGINT DEFAULT NULL,
  rb_local_usn BIGINT DEFAULT NULL, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL);
CREATE TABLE djmdSongHistory (ID VARCHAR(255) PRIMARY KEY, HistoryID VARCHAR(255) DEFAULT NULL,
  ContentID VARCHAR(255) DEFAULT NULL, TrackNo INTEGER DEFAULT NULL, UUID VARCHAR(255) DEFAULT NULL,
  rb_data_status INTEGER DEFAULT 0, rb_local_data_status INTEGER DEFAULT 0, rb_local_deleted TINYINT(1) DEFAULT 0,
  rb_local_synced TINYINT(1) DEFAULT 0, usn BIGINT DEFAULT NULL, rb_local_usn BIGINT DEFAULT NULL,
  created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL);
CREATE INDEX djmd_song_history__history_i_d ON djmdSongHistory (HistoryID);
`;

// History lists (ID, Name, Attribute, ParentID, DateCreated, deleted) and songs (ID, HistoryID,
// ContentID, TrackNo, deleted, created_at). c3 is a deleted track, c2 has no FolderPath (its path is
// FileNameL), c5 does not exist.
const HISTORY_ROWS = `
INSERT INTO djmdContent VALUES ('c6', '', '', 'No path', NULL, NULL, NULL, NULL, 12000, 200, 320, 0, 0, 0, 0);
INSERT INTO djmdHistory (ID, Seq, Name, Attribute, ParentID, DateCreated, rb_local_deleted, created_at, updated_at) VALUES
  ('20', 1, '2024', 1, 'root', '2024-03-01', 0, '2024-03-01', '2024-03-01'),
  ('10', 2, 'HISTORY 2024-03-01 (2)', 0, '20', '2024-03-01', 0, '2024-03-01', '2024-03-01'),
  ('9', 3, 'HISTORY 2024-03-01', 0, '20', '2024-03-01', 0, '2024-03-01', '2024-03-01'),
  ('11', 4, 'HISTORY 2024-02-29', 0, '20', '2024-02-29', 1, '2024-02-29', '2024-02-29'),
  ('12', 5, 'HISTORY 2024-03-02', 0, '20', '2024-03-02', 0, '2024-03-02', '2024-03-02');
INSERT INTO djmdSongHistory (ID, HistoryID, ContentID, TrackNo, rb_local_deleted, created_at, updated_at) VALUES
  ('h1', '10', 'c2', 2, 0, '2024-03-01 23:05:00 +01:00', ''),
  ('h2', '10', 'c1', 1, 0, '2024-03-01 22:13:45.123 +00:00', ''),
  ('h3', '10', 'c3', 3, 0, '2024-03-01 22:20:00.000 +00:00', ''),
  ('h4', '10', 'c5', 4, 0, '2024-03-01 22:25:00.000 +00:00', ''),
  ('h5', '10', 'c6', 5, 0, '2024-03-01 22:30:00.000 +00:00', ''),
  ('h6', '10', 'c1', 6, 1, '2024-03-01 22:35:00.000 +00:00', ''),
  ('h7', '9', 'c2', 1, 0, '2024-03-01 20:00:00', ''),
  ('h8', '11', 'c1', 1, 0, '2024-02-29 21:00:00.000 +00:00', ''),
  ('h9', '12', 'c1', 1, 0, '2024-03-02 01:00:00.500 +00:00', ''),
  ('h10', '20', 'c1', 1, 0, '2024-03-01 19:00:00.000 +00:00', '');
`;

// The history library: the base rows and the history in the main file, one commit in the WAL.
{
  const tmp = fs.mkdtempSync(path.join(require('os').tmpdir(), 'rbfix-'));
  const file = path.join(tmp, 'history.db');
  const db = open(file, PASSPHRASE);
  db.pragma('journal_mode=WAL');
  db.pragma('wal_autocheckpoint=0');
  db.exec(SCHEMA);
  db.exec(HISTORY_SCHEMA);
  db.exec(BASE_ROWS);
  db.exec(HISTORY_ROWS);
  db.pragma('wal_checkpoint(TRUNCATE)');
  db.exec(`BEGIN;
    INSERT INTO djmdSongHistory (ID, HistoryID, ContentID, TrackNo, rb_local_deleted, created_at, updated_at)
      VALUES ('h11', '12', 'c2', 2, 0, '2024-03-02 01:04:00.000 +00:00', '');
    COMMIT;`);
  fs.copyFileSync(file, path.join(out, 'history.db'));
  fs.copyFileSync(file + '-wal', path.join(out, 'history.db-wal'));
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
