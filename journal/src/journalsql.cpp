#include "journal/journalsql.h"

#include <QSqlError>

namespace JournalSql {

namespace {

// SQLite's primary result code; the extended codes keep it in their low byte.
int sqliteCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : -1;
}

bool sqliteConstraint(const QSqlError &error)
{
    return sqliteCode(error) == 19; // SQLITE_CONSTRAINT
}

bool sqliteNotADatabase(const QSqlError &error)
{
    return sqliteCode(error) == 26; // SQLITE_NOTADB
}

// The driver gives the SQLSTATE as the native code; class 23 is "integrity constraint violation".
bool postgresqlConstraint(const QSqlError &error)
{
    return error.nativeErrorCode().startsWith(QLatin1String("23"));
}

bool postgresqlNotADatabase(const QSqlError &)
{
    return false;
}

// Migration 1: the first schema. `{id}` stands for the dialect's generated id column.
//
// The rules of "one tag, one EPC" are unique indexes, so that no code path, station
// or hand-made statement can break them:
// - per list and row, and per list and EPC, at most one event that is not `failed`:
//   a pending, written or void event blocks any new intent for that row or EPC, so an
//   EPC is never handed to a second tag while an earlier write is unsettled, and a
//   void EPC is never issued again; this also makes a list EPC `written` at most once;
// - a TID holds at most one `written` list EPC, across all lists (an unknown TID is
//   NULL, which the index does not compare).
const char *const migration1[] = {
    "CREATE TABLE journal_schema ("
    " version INTEGER NOT NULL PRIMARY KEY,"
    " applied_utc TEXT NOT NULL)",

    "CREATE TABLE lists ("
    " id {id},"
    " list_key TEXT NOT NULL UNIQUE,"
    " kind TEXT NOT NULL CHECK (kind IN ('generated', 'file')),"
    " first_epc TEXT,"
    " epc_count BIGINT,"
    " scale TEXT,"
    " file_name TEXT,"
    " content_hash TEXT,"
    " created_utc TEXT NOT NULL)",

    "CREATE TABLE tag_events ("
    " id {id},"
    " utc TEXT NOT NULL,"
    " station TEXT NOT NULL,"
    " list_id BIGINT NOT NULL REFERENCES lists (id),"
    " row_no INTEGER NOT NULL CHECK (row_no >= 0),"
    " epc TEXT NOT NULL,"
    " tid TEXT CHECK (tid <> ''),"
    " epc_before TEXT NOT NULL DEFAULT '',"
    " attempts INTEGER NOT NULL DEFAULT 0 CHECK (attempts >= 0),"
    " result TEXT NOT NULL CHECK (result IN ('pending', 'written', 'failed', 'void')),"
    " epc_read_back TEXT NOT NULL DEFAULT '')",

    "CREATE UNIQUE INDEX tag_events_open_row ON tag_events (list_id, row_no) WHERE result <> 'failed'",
    // An EPC is an identity whatever list it came from: lists that overlap must not hand it out twice.
    "CREATE UNIQUE INDEX tag_events_open_epc ON tag_events (epc) WHERE result <> 'failed'",
    "CREATE UNIQUE INDEX tag_events_written_tid ON tag_events (tid) WHERE result = 'written'",
    // Resume reads every settled row of a list: this index holds all it needs, so
    // the table itself is not touched (SQLite has no INCLUDE columns).
    "CREATE INDEX tag_events_states ON tag_events (list_id, row_no, result) WHERE result <> 'failed'",
    "CREATE INDEX tag_events_pending ON tag_events (list_id, id) WHERE result = 'pending'",
};

// Migration 2: range leases, so that several stations share one list without
// overlapping. A lease is a stretch of rows of one list that one station writes:
// `held` while it works on it (also while it is down, so that it takes it back on
// restart), `done` once no row of it is free, `released` when an operator gave up a
// dead station's lease (its rows that were never tried go to the next station).
const char *const migration2[] = {
    "CREATE TABLE leases ("
    " id {id},"
    " list_id BIGINT NOT NULL REFERENCES lists (id),"
    " first_row INTEGER NOT NULL CHECK (first_row >= 0),"
    " row_count INTEGER NOT NULL CHECK (row_count > 0),"
    " station TEXT NOT NULL,"
    " state TEXT NOT NULL CHECK (state IN ('held', 'done', 'released')),"
    " taken_utc TEXT NOT NULL,"
    " UNIQUE (list_id, first_row))",
    "CREATE INDEX leases_station ON leases (list_id, station, state)",
};

// Migration 3: what each station is doing, for the dashboard: one row per station, rewritten every few
// seconds while it writes, so an alarm shows before it becomes a tag event and a station that stops
// rewriting it shows as idle. The indexes serve the dashboard's reads: the last event of a station, the
// events of the last hour, the blocks held now.
const char *const migration3[] = {
    "CREATE TABLE station_status ("
    " station TEXT NOT NULL PRIMARY KEY,"
    " list_id BIGINT REFERENCES lists (id),"
    " state TEXT NOT NULL CHECK (state IN ('writing', 'paused', 'idle')),"
    " alarm TEXT NOT NULL DEFAULT '',"
    " updated_utc TEXT NOT NULL)",
    "CREATE INDEX tag_events_station ON tag_events (station, id)",
    "CREATE INDEX tag_events_utc ON tag_events (utc, station, list_id, result)",
    "CREATE INDEX leases_held ON leases (list_id, first_row) WHERE state = 'held'",
};

// Migration 4: the journal's identity, and the process behind each station name.
// - One row that names this journal for good (made when the journal is made, or when an older
//   one is migrated): a station keeps it, so that a journal deleted or replaced is told from the
//   one it was using.
// - One row per station name: the process that works under it (a token of its own, with its host,
//   pid and start, and when it was last heard of), so that a second live process with the same name
//   is refused and a live station's write is never settled by another.
// - The process that recorded an intent or holds a lease.
const char *const migration4[] = {
    "CREATE TABLE journal_identity ("
    " one INTEGER NOT NULL PRIMARY KEY CHECK (one = 1),"
    " identity TEXT NOT NULL CHECK (identity <> ''),"
    " created_utc TEXT NOT NULL)",
    "CREATE TABLE station_processes ("
    " station TEXT NOT NULL PRIMARY KEY,"
    " process TEXT NOT NULL,"
    " host TEXT NOT NULL,"
    " pid BIGINT NOT NULL,"
    " started TEXT NOT NULL,"
    " heartbeat_utc TEXT NOT NULL)",
    "ALTER TABLE tag_events ADD COLUMN process TEXT",
    "ALTER TABLE leases ADD COLUMN process TEXT",
};

// Migration 5: which written events an EPCIS capture interface has taken.
const char *const migration5[] = {
    "CREATE TABLE epcis_captured ("
    " event_id BIGINT NOT NULL PRIMARY KEY REFERENCES tag_events (id),"
    " captured_utc TEXT NOT NULL,"
    " capture_job TEXT NOT NULL DEFAULT '')",
};

// Migration 6: EPCs written by hand in the tag dialog, which the operator confirmed although the EPC belongs to
// the loaded list or is known to the journal. The list's row, if the EPC is one of the list the station had
// loaded, is never issued again; nor is the EPC, in any list. `result` is what the reader said of the write:
// `pending` until it answered (a station stopped in between leaves it so), `written` or `failed`; a failed write
// blocks the EPC too, as the tag may hold part of it.
const char *const migration6[] = {
    "CREATE TABLE manual_writes ("
    " id {id},"
    " utc TEXT NOT NULL,"
    " station TEXT NOT NULL,"
    " process TEXT,"
    " list_id BIGINT REFERENCES lists (id),"
    " row_no INTEGER CHECK (row_no >= 0),"
    " epc TEXT NOT NULL,"
    " epc_before TEXT NOT NULL DEFAULT '',"
    " result TEXT NOT NULL CHECK (result IN ('pending', 'written', 'failed')))",
    "CREATE INDEX manual_writes_epc ON manual_writes (epc)",
    "CREATE INDEX manual_writes_rows ON manual_writes (list_id, row_no)",
};

// Migration 7: a lease is looked for among the released blocks at every take; the index keeps that look as
// quick on a list handed out a hundred thousand times as on a new one.
const char *const migration7[] = {
    "CREATE INDEX leases_released ON leases (list_id, first_row) WHERE state = 'released'",
};

// Migration 8: the pending events by their id alone. Led by the list, the index looked so small to the planner
// (few events are pending at a time) that it served each outcome's look-up of one id by reading the whole index,
// with an entry left in it by every event written since the table was last vacuumed: under a busy shared list
// that halved what a server commits. Led by the id, that look-up is one step down; a station's settling still
// finds its list's few pending events in it.
const char *const migration8[] = {
    "DROP INDEX tag_events_pending",
    "CREATE INDEX tag_events_pending ON tag_events (id) WHERE result = 'pending'",
};

// Migration 9: each tag's lock and the fingerprint of the key its password was derived with (never the key, never a
// password).
const char *const migration9[] = {
    "ALTER TABLE tag_events ADD COLUMN lock_state TEXT NOT NULL DEFAULT 'none'"
    " CHECK (lock_state IN ('none', 'asked', 'locked', 'not_locked', 'unknown', 'half'))",
    "ALTER TABLE tag_events ADD COLUMN key_fingerprint TEXT"
    " CHECK (key_fingerprint IS NULL OR length(key_fingerprint) = 16)",
};

// Migration 10, in both dialects: what is final stays final in the database itself, whoever writes to it; each
// station's EPCIS place; and, on a server, one clock and one role per station.
// - An event, or a write by hand, once settled is never changed, and none is ever deleted; an event keeps what
//   it names (row, EPC, tag, station, time) while it is pending too.
// - A lease stays inside its list (the sum of its first row and count in 64 bits, within the list's length when
//   the journal knows it) and off every other lease of the list; its stretch is never changed, nor deleted.
// - Each station's read point and business location, as it had them when it recorded an event: an event names
//   the place of the station that wrote it, not of the one that exports it.
const char *const migration10Shared[] = {
    "CREATE TABLE station_places ("
    " id {id},"
    " station TEXT NOT NULL,"
    " read_point TEXT NOT NULL CHECK (read_point <> ''),"
    " biz_location TEXT NOT NULL DEFAULT '',"
    " utc TEXT NOT NULL,"
    " UNIQUE (station, read_point, biz_location))",
    "ALTER TABLE tag_events ADD COLUMN place_id BIGINT REFERENCES station_places (id)",
    "ALTER TABLE manual_writes ADD COLUMN place_id BIGINT REFERENCES station_places (id)",
};

// SQLite's triggers; their texts are also what a journal opened is checked against (see knownSchemaObjects).
const char *const migration10Sqlite[] = {
    "CREATE TRIGGER tag_events_final BEFORE UPDATE ON tag_events"
    " WHEN OLD.result <> 'pending' OR NEW.id IS NOT OLD.id OR NEW.utc IS NOT OLD.utc"
    " OR NEW.station IS NOT OLD.station OR NEW.list_id IS NOT OLD.list_id OR NEW.row_no IS NOT OLD.row_no"
    " OR NEW.epc IS NOT OLD.epc OR NEW.tid IS NOT OLD.tid OR NEW.epc_before IS NOT OLD.epc_before"
    " OR NEW.process IS NOT OLD.process OR NEW.place_id IS NOT OLD.place_id"
    " BEGIN SELECT RAISE(ABORT, 'tag event: a settled event is final, and an event keeps what it names'); END",
    "CREATE TRIGGER tag_events_kept BEFORE DELETE ON tag_events"
    " BEGIN SELECT RAISE(ABORT, 'tag event: no event is ever deleted'); END",
    "CREATE TRIGGER manual_writes_final BEFORE UPDATE ON manual_writes"
    " WHEN OLD.result <> 'pending' OR NEW.id IS NOT OLD.id OR NEW.epc IS NOT OLD.epc"
    " OR NEW.list_id IS NOT OLD.list_id OR NEW.row_no IS NOT OLD.row_no OR NEW.station IS NOT OLD.station"
    " BEGIN SELECT RAISE(ABORT, 'write by hand: a settled write is final'); END",
    "CREATE TRIGGER manual_writes_kept BEFORE DELETE ON manual_writes"
    " BEGIN SELECT RAISE(ABORT, 'write by hand: none is ever deleted'); END",
    "CREATE TRIGGER leases_within BEFORE INSERT ON leases"
    " WHEN NEW.first_row < 0 OR NEW.row_count <= 0 OR NEW.first_row + NEW.row_count > 2147483647"
    " OR NEW.first_row + NEW.row_count > COALESCE((SELECT epc_count FROM lists WHERE id = NEW.list_id), 2147483647)"
    " OR EXISTS (SELECT 1 FROM leases o WHERE o.list_id = NEW.list_id AND o.first_row < NEW.first_row + NEW.row_count"
    " AND NEW.first_row < o.first_row + o.row_count)"
    " BEGIN SELECT RAISE(ABORT, 'lease: a lease stays inside its list and off the others'); END",
    "CREATE TRIGGER leases_fixed BEFORE UPDATE ON leases"
    " WHEN NEW.id IS NOT OLD.id OR NEW.list_id IS NOT OLD.list_id OR NEW.first_row IS NOT OLD.first_row"
    " OR NEW.row_count IS NOT OLD.row_count OR (NEW.station IS NOT OLD.station AND OLD.state <> 'released')"
    " BEGIN SELECT RAISE(ABORT, 'lease: a lease keeps its rows'); END",
    "CREATE TRIGGER leases_kept BEFORE DELETE ON leases BEGIN SELECT RAISE(ABORT, 'lease: no lease is ever deleted'); END",
    "CREATE TRIGGER station_places_kept BEFORE UPDATE ON station_places"
    " BEGIN SELECT RAISE(ABORT, 'station place: a place is never changed'); END",
    "CREATE TRIGGER lists_kept BEFORE UPDATE ON lists BEGIN SELECT RAISE(ABORT, 'list: a list is never changed'); END",
};

// The same rules on a server, where they also hold against the owner's role. An SQLSTATE of class 23 makes a
// refusal a refusal (Status::Refused), not a server out of reach; the message names the row.
//
// One clock: every time a station records (an event, a heartbeat, a lease, a beat of its status) is the
// server's, whatever the station's own clock says or what it sent.
//
// One role per station: with row-level security a station's role records and settles only rows under its own
// name (its role's name is its station name), while it reads all (an EPC or a tag is one across stations).
// The journal's owner, and a role that bypasses row-level security, are not bound. The privileges themselves are
// given by tagmill_grant_roles() to the group roles tagmill_station and tagmill_reader where they exist: here,
// and again by hand once roles are made later.
const char *const migration10Postgresql[] = {
    "CREATE FUNCTION tagmill_event_final() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " IF TG_OP = 'DELETE' THEN"
    "  RAISE EXCEPTION 'tag event % (row % of list %): no event is ever deleted', OLD.id, OLD.row_no + 1, OLD.list_id"
    "   USING ERRCODE = '23514';"
    " END IF;"
    " IF OLD.result <> 'pending' OR NEW.id IS DISTINCT FROM OLD.id OR NEW.utc IS DISTINCT FROM OLD.utc"
    "  OR NEW.station IS DISTINCT FROM OLD.station OR NEW.list_id IS DISTINCT FROM OLD.list_id"
    "  OR NEW.row_no IS DISTINCT FROM OLD.row_no OR NEW.epc IS DISTINCT FROM OLD.epc"
    "  OR NEW.tid IS DISTINCT FROM OLD.tid OR NEW.epc_before IS DISTINCT FROM OLD.epc_before"
    "  OR NEW.process IS DISTINCT FROM OLD.process OR NEW.place_id IS DISTINCT FROM OLD.place_id THEN"
    "  RAISE EXCEPTION 'tag event % (row % of list %, %): a settled event is final, and an event keeps what it"
    " names', OLD.id, OLD.row_no + 1, OLD.list_id, OLD.result USING ERRCODE = '23514';"
    " END IF;"
    " RETURN NEW; END $$",
    "CREATE TRIGGER tag_events_final BEFORE UPDATE OR DELETE ON tag_events FOR EACH ROW"
    " EXECUTE FUNCTION tagmill_event_final()",
    "CREATE FUNCTION tagmill_manual_final() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " IF TG_OP = 'DELETE' OR OLD.result <> 'pending' OR NEW.id IS DISTINCT FROM OLD.id"
    "  OR NEW.epc IS DISTINCT FROM OLD.epc OR NEW.list_id IS DISTINCT FROM OLD.list_id"
    "  OR NEW.row_no IS DISTINCT FROM OLD.row_no OR NEW.station IS DISTINCT FROM OLD.station THEN"
    "  RAISE EXCEPTION 'write by hand % of %: a settled write is final, and none is ever deleted', OLD.id, OLD.epc"
    "   USING ERRCODE = '23514';"
    " END IF;"
    " RETURN NEW; END $$",
    "CREATE TRIGGER manual_writes_final BEFORE UPDATE OR DELETE ON manual_writes FOR EACH ROW"
    " EXECUTE FUNCTION tagmill_manual_final()",
    "CREATE FUNCTION tagmill_lease_within() RETURNS trigger LANGUAGE plpgsql AS $$ DECLARE list_rows BIGINT; BEGIN"
    " IF TG_OP = 'DELETE' THEN"
    "  RAISE EXCEPTION 'lease % (rows % to % of list %): no lease is ever deleted', OLD.id, OLD.first_row + 1,"
    "   CAST(OLD.first_row AS BIGINT) + OLD.row_count, OLD.list_id USING ERRCODE = '23514';"
    " END IF;"
    " IF TG_OP = 'UPDATE' THEN"
    "  IF NEW.id IS DISTINCT FROM OLD.id OR NEW.list_id IS DISTINCT FROM OLD.list_id"
    "   OR NEW.first_row IS DISTINCT FROM OLD.first_row OR NEW.row_count IS DISTINCT FROM OLD.row_count"
    "   OR (NEW.station IS DISTINCT FROM OLD.station AND OLD.state <> 'released') THEN"
    "   RAISE EXCEPTION 'lease % (rows % to % of list %): a lease keeps its rows, and its station until released',"
    "    OLD.id, OLD.first_row + 1,"
    "    CAST(OLD.first_row AS BIGINT) + OLD.row_count, OLD.list_id USING ERRCODE = '23514';"
    "  END IF;"
    "  NEW.taken_utc := CASE WHEN NEW.taken_utc IS DISTINCT FROM OLD.taken_utc THEN tagmill_now() ELSE OLD.taken_utc END;"
    "  RETURN NEW;"
    " END IF;"
    " SELECT epc_count INTO list_rows FROM lists WHERE id = NEW.list_id;"
    " IF NEW.first_row < 0 OR NEW.row_count <= 0 OR CAST(NEW.first_row AS BIGINT) + NEW.row_count > 2147483647"
    "  OR CAST(NEW.first_row AS BIGINT) + NEW.row_count > COALESCE(list_rows, 2147483647)"
    "  OR EXISTS (SELECT 1 FROM leases o WHERE o.list_id = NEW.list_id"
    "   AND o.first_row < CAST(NEW.first_row AS BIGINT) + NEW.row_count"
    "   AND NEW.first_row < CAST(o.first_row AS BIGINT) + o.row_count) THEN"
    "  RAISE EXCEPTION 'lease of rows % to % of list %: a lease stays inside its list and off the others',"
    "   NEW.first_row + 1, CAST(NEW.first_row AS BIGINT) + NEW.row_count, NEW.list_id USING ERRCODE = '23514';"
    " END IF;"
    " NEW.taken_utc := tagmill_now();"
    " RETURN NEW; END $$",
    "CREATE TRIGGER leases_within BEFORE INSERT OR UPDATE OR DELETE ON leases FOR EACH ROW"
    " EXECUTE FUNCTION tagmill_lease_within()",

    // The server's time in the journal's form of UTC text, as the stations write it (Qt::ISODateWithMs).
    "CREATE FUNCTION tagmill_now() RETURNS TEXT LANGUAGE sql VOLATILE AS"
    " $$ SELECT to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') $$",
    "CREATE FUNCTION tagmill_stamp_utc() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " NEW.utc := tagmill_now(); RETURN NEW; END $$",
    "CREATE TRIGGER tag_events_utc BEFORE INSERT ON tag_events FOR EACH ROW EXECUTE FUNCTION tagmill_stamp_utc()",
    "CREATE TRIGGER manual_writes_utc BEFORE INSERT ON manual_writes FOR EACH ROW EXECUTE FUNCTION tagmill_stamp_utc()",
    "CREATE TRIGGER station_places_utc BEFORE INSERT ON station_places FOR EACH ROW"
    " EXECUTE FUNCTION tagmill_stamp_utc()",
    "CREATE FUNCTION tagmill_stamp_heartbeat() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " NEW.heartbeat_utc := tagmill_now(); RETURN NEW; END $$",
    "CREATE TRIGGER station_processes_utc BEFORE INSERT OR UPDATE ON station_processes FOR EACH ROW"
    " EXECUTE FUNCTION tagmill_stamp_heartbeat()",
    "CREATE FUNCTION tagmill_stamp_status() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " NEW.updated_utc := tagmill_now(); RETURN NEW; END $$",
    "CREATE TRIGGER station_status_utc BEFORE INSERT OR UPDATE ON station_status FOR EACH ROW"
    " EXECUTE FUNCTION tagmill_stamp_status()",
    "CREATE FUNCTION tagmill_place_kept() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " RAISE EXCEPTION 'station place %: a place is never changed', OLD.id USING ERRCODE = '23514'; END $$",
    "CREATE TRIGGER station_places_kept BEFORE UPDATE OR DELETE ON station_places FOR EACH ROW"
    " EXECUTE FUNCTION tagmill_place_kept()",

    "CREATE FUNCTION tagmill_list_kept() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " RAISE EXCEPTION 'list %: a list is never changed, nor deleted', OLD.id USING ERRCODE = '23514'; END $$",
    "CREATE TRIGGER lists_kept BEFORE UPDATE OR DELETE ON lists FOR EACH ROW EXECUTE FUNCTION tagmill_list_kept()",

    "ALTER TABLE journal_schema ENABLE ROW LEVEL SECURITY",
    "CREATE POLICY readable ON journal_schema FOR SELECT USING (true)",
    // The write probe of a start touches no row.
    "CREATE POLICY probe ON journal_schema FOR UPDATE USING (false)",
    "ALTER TABLE tag_events ENABLE ROW LEVEL SECURITY",
    "CREATE POLICY readable ON tag_events FOR SELECT USING (true)",
    "CREATE POLICY own_insert ON tag_events FOR INSERT WITH CHECK (station = CAST(current_user AS TEXT))",
    "CREATE POLICY own_settle ON tag_events FOR UPDATE USING (station = CAST(current_user AS TEXT)"
    " AND result = 'pending') WITH CHECK (station = CAST(current_user AS TEXT))",
    "ALTER TABLE manual_writes ENABLE ROW LEVEL SECURITY",
    "CREATE POLICY readable ON manual_writes FOR SELECT USING (true)",
    "CREATE POLICY own_insert ON manual_writes FOR INSERT WITH CHECK (station = CAST(current_user AS TEXT))",
    "CREATE POLICY own_settle ON manual_writes FOR UPDATE USING (station = CAST(current_user AS TEXT)"
    " AND result = 'pending') WITH CHECK (station = CAST(current_user AS TEXT))",
    "ALTER TABLE leases ENABLE ROW LEVEL SECURITY",
    "CREATE POLICY readable ON leases FOR SELECT USING (true)",
    "CREATE POLICY own_insert ON leases FOR INSERT WITH CHECK (station = CAST(current_user AS TEXT))",
    // Every lease may be looked at under a lock (a station keeps out of the blocks others hold), but a change
    // leaves it the changer's; the trigger lets a lease change hands only once released.
    "CREATE POLICY own_update ON leases FOR UPDATE USING (true) WITH CHECK (station = CAST(current_user AS TEXT))",
    "ALTER TABLE station_processes ENABLE ROW LEVEL SECURITY",
    "CREATE POLICY readable ON station_processes FOR SELECT USING (true)",
    "CREATE POLICY own_insert ON station_processes FOR INSERT WITH CHECK (station = CAST(current_user AS TEXT))",
    "CREATE POLICY own_update ON station_processes FOR UPDATE USING (station = CAST(current_user AS TEXT))"
    " WITH CHECK (station = CAST(current_user AS TEXT))",
    "ALTER TABLE station_status ENABLE ROW LEVEL SECURITY",
    "CREATE POLICY readable ON station_status FOR SELECT USING (true)",
    "CREATE POLICY own_insert ON station_status FOR INSERT WITH CHECK (station = CAST(current_user AS TEXT))",
    "CREATE POLICY own_update ON station_status FOR UPDATE USING (station = CAST(current_user AS TEXT))"
    " WITH CHECK (station = CAST(current_user AS TEXT))",
    "ALTER TABLE station_places ENABLE ROW LEVEL SECURITY",
    "CREATE POLICY readable ON station_places FOR SELECT USING (true)",
    "CREATE POLICY own_insert ON station_places FOR INSERT WITH CHECK (station = CAST(current_user AS TEXT))",
    "ALTER TABLE epcis_captured ENABLE ROW LEVEL SECURITY",
    "CREATE POLICY readable ON epcis_captured FOR SELECT USING (true)",
    "CREATE POLICY own_insert ON epcis_captured FOR INSERT WITH CHECK (EXISTS (SELECT 1 FROM tag_events e"
    " WHERE e.id = event_id AND e.station = CAST(current_user AS TEXT)))",

    // What a station's role needs, and no more: no DELETE, no TRUNCATE, no DDL; UPDATE only of the columns a
    // station settles. The readers (the dashboard, the exports) only read.
    "CREATE FUNCTION tagmill_grant_roles() RETURNS void LANGUAGE plpgsql AS $$ BEGIN"
    " IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'tagmill_station') THEN"
    "  GRANT SELECT ON journal_schema, journal_identity, lists, tag_events, leases, station_processes,"
    "   station_status, epcis_captured, manual_writes, station_places TO tagmill_station;"
    "  GRANT UPDATE (applied_utc) ON journal_schema TO tagmill_station;"
    // Locks the list's row (FOR NO KEY UPDATE) while it takes a lease; the trigger keeps the row as it is.
    "  GRANT UPDATE (created_utc) ON lists TO tagmill_station;"
    "  GRANT INSERT ON journal_identity, lists, tag_events, leases, station_processes, station_status,"
    "   epcis_captured, manual_writes, station_places TO tagmill_station;"
    "  GRANT UPDATE (result, attempts, epc_read_back, lock_state, key_fingerprint) ON tag_events TO tagmill_station;"
    "  GRANT UPDATE (station, state, taken_utc, process) ON leases TO tagmill_station;"
    "  GRANT UPDATE ON station_processes, station_status TO tagmill_station;"
    "  GRANT UPDATE (result) ON manual_writes TO tagmill_station;"
    "  GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO tagmill_station;"
    " END IF;"
    " IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'tagmill_reader') THEN"
    "  GRANT SELECT ON ALL TABLES IN SCHEMA public TO tagmill_reader;"
    " END IF;"
    " END $$",
    "REVOKE ALL ON FUNCTION tagmill_grant_roles() FROM PUBLIC",
    "SELECT tagmill_grant_roles()",
};

// Migration 11: the station's alarm and its last void as kinds, short codes next to the texts, so that a reader
// says them in its own language; the last void's text and time stay with the row, which every beat rewrites.
const char *const migration11[] = {
    "ALTER TABLE station_status ADD COLUMN alarm_kind TEXT NOT NULL DEFAULT '' CHECK (length(alarm_kind) <= 32)",
    "ALTER TABLE station_status ADD COLUMN void_kind TEXT NOT NULL DEFAULT '' CHECK (length(void_kind) <= 32)",
    "ALTER TABLE station_status ADD COLUMN void_reason TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE station_status ADD COLUMN void_utc TEXT",
};

// Migration 12: the name an operator gives a list, shown wherever the list is.
const char *const migration12[] = {
    "ALTER TABLE lists ADD COLUMN name TEXT NOT NULL DEFAULT ''",
};

// Migration 13: products scanned. A product's serials are a list of its own (kind 'gtin', keyed by the GTIN-14,
// with the first serial the first station gave it), and the SSCCs scanned one more (kind 'sscc'). Each event of
// them names its GTIN and serial (or SSCC), where the serial came from, the text scanned and its other AIs; a
// serial of a GTIN, and an SSCC, has at most one event that is not `failed`, whichever row or list it is in and
// whatever filter or company prefix length its EPC was made with.
const char *const migration13Shared[] = {
    "ALTER TABLE lists ADD COLUMN first_serial BIGINT CHECK (first_serial IS NULL OR first_serial >= 0)",
    "ALTER TABLE tag_events ADD COLUMN gtin TEXT CHECK (gtin IS NULL OR length(gtin) = 14)",
    "ALTER TABLE tag_events ADD COLUMN serial BIGINT CHECK (serial IS NULL OR (serial >= 0 AND serial <= 274877906943))",
    "ALTER TABLE tag_events ADD COLUMN sscc TEXT CHECK (sscc IS NULL OR length(sscc) = 18)",
    "ALTER TABLE tag_events ADD COLUMN serial_source TEXT"
    " CHECK (serial_source IS NULL OR serial_source IN ('pool', 'scan', 'tid', 'sscc'))",
    "ALTER TABLE tag_events ADD COLUMN scan_text TEXT",
    "ALTER TABLE tag_events ADD COLUMN scan_ais TEXT",
    "CREATE UNIQUE INDEX tag_events_open_serial ON tag_events (gtin, serial) WHERE result <> 'failed'",
    "CREATE UNIQUE INDEX tag_events_open_sscc ON tag_events (sscc) WHERE result <> 'failed'",
};
// SQLite cannot alter a CHECK: its text in the schema is widened in place (the way SQLite's own documentation
// gives for a change that leaves every stored row valid), and the schema's version counted up so that every
// connection reads it anew.
const char *const migration13Sqlite[] = {
    "PRAGMA writable_schema = ON",
    "UPDATE sqlite_master SET sql = replace(sql, 'CHECK (kind IN (''generated'', ''file''))',"
    " 'CHECK (kind IN (''generated'', ''file'', ''gtin'', ''sscc''))') WHERE type = 'table' AND name = 'lists'",
    "PRAGMA writable_schema = OFF",
    "{bump schema_version}",
    "CREATE TRIGGER tag_events_serial_kept BEFORE UPDATE ON tag_events"
    " WHEN NEW.gtin IS NOT OLD.gtin OR NEW.serial IS NOT OLD.serial OR NEW.sscc IS NOT OLD.sscc"
    " OR NEW.serial_source IS NOT OLD.serial_source OR NEW.scan_text IS NOT OLD.scan_text"
    " OR NEW.scan_ais IS NOT OLD.scan_ais"
    " BEGIN SELECT RAISE(ABORT, 'tag event: an event keeps the serial it names'); END",
};
const char *const migration13Postgresql[] = {
    "ALTER TABLE lists DROP CONSTRAINT lists_kind_check",
    "ALTER TABLE lists ADD CONSTRAINT lists_kind_check CHECK (kind IN ('generated', 'file', 'gtin', 'sscc'))",
    "CREATE FUNCTION tagmill_serial_kept() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " IF NEW.gtin IS DISTINCT FROM OLD.gtin OR NEW.serial IS DISTINCT FROM OLD.serial"
    "  OR NEW.sscc IS DISTINCT FROM OLD.sscc OR NEW.serial_source IS DISTINCT FROM OLD.serial_source"
    "  OR NEW.scan_text IS DISTINCT FROM OLD.scan_text OR NEW.scan_ais IS DISTINCT FROM OLD.scan_ais THEN"
    "  RAISE EXCEPTION 'tag event %: an event keeps the serial it names', OLD.id USING ERRCODE = '23514';"
    " END IF;"
    " RETURN NEW; END $$",
    "CREATE TRIGGER tag_events_serial_kept BEFORE UPDATE ON tag_events FOR EACH ROW"
    " EXECUTE FUNCTION tagmill_serial_kept()",
};

} // namespace

QStringList knownSchemaObjects()
{
    QStringList texts;
    for (const char *text : migration10Sqlite)
        texts << QString::fromLatin1(text);
    texts << QString::fromLatin1(migration13Sqlite[4]);
    return texts;
}

const Dialect &sqlite()
{
    static const Dialect dialect{
        QStringLiteral("QSQLITE"),
        QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"),
        // No function a schema object names runs with the station's rights: a foreign trigger or view does nothing.
        {{QStringLiteral("PRAGMA trusted_schema = OFF"), QString()},
         {QStringLiteral("PRAGMA trusted_schema"), QStringLiteral("0")},
         {QStringLiteral("PRAGMA foreign_keys = ON"), QString()},
         {QStringLiteral("PRAGMA foreign_keys"), QStringLiteral("1")},
         {QStringLiteral("PRAGMA synchronous = FULL"), QString()},
         {QStringLiteral("PRAGMA synchronous"), QStringLiteral("2")}},
        QStringLiteral("BEGIN IMMEDIATE"),
        QString(),
        QString(),
        QString(),
        // WAL is a property of the file, so it is set only once the file is known to
        // be a journal.
        {{QStringLiteral("PRAGMA journal_mode = WAL"), QStringLiteral("wal")}},
        QStringLiteral("INTEGER PRIMARY KEY"),
        &sqliteConstraint,
        &sqliteNotADatabase,
        QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"),
    };
    return dialect;
}

const Dialect &postgresql()
{
    static const Dialect dialect{
        QStringLiteral("QPSQL"),
        QString(),
        // A commit returns once it is on disk at the server.
        {{QStringLiteral("SET synchronous_commit = on"), QString()},
         {QStringLiteral("SET client_min_messages = warning"), QString()}},
        QStringLiteral("BEGIN"),
        // Stations opening one new database at once: the first creates the tables, the
        // others wait and then find them.
        QStringLiteral("SELECT pg_advisory_xact_lock(7365741)"),
        // Not FOR UPDATE: every intent's foreign key takes a key-share lock on its list's row, which FOR UPDATE
        // would make wait for each lease taken; FOR NO KEY UPDATE still serves lease takers one at a time.
        QStringLiteral(" FOR NO KEY UPDATE"),
        QStringLiteral(" FOR SHARE"),
        {},
        QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"),
        &postgresqlConstraint,
        &postgresqlNotADatabase,
        QStringLiteral("to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"),
    };
    return dialect;
}

QString withNow(const char *sql, const Dialect &dialect)
{
    return QString::fromLatin1(sql).replace(QLatin1String("{now}"), dialect.nowText);
}

int latestVersion()
{
    return 13;
}

QStringList migration(int version, const Dialect &dialect)
{
    QStringList statements;
    auto add = [&](const auto &texts) {
        for (const char *text : texts)
            statements << QString::fromLatin1(text).replace(QLatin1String("{id}"), dialect.idColumn);
    };
    if (version == 1)
        add(migration1);
    else if (version == 2)
        add(migration2);
    else if (version == 3)
        add(migration3);
    else if (version == 4)
        add(migration4);
    else if (version == 5)
        add(migration5);
    else if (version == 6)
        add(migration6);
    else if (version == 7)
        add(migration7);
    else if (version == 8)
        add(migration8);
    else if (version == 9)
        add(migration9);
    else if (version == 10) {
        add(migration10Shared);
        if (dialect.driver == QLatin1String("QPSQL"))
            add(migration10Postgresql);
        else
            add(migration10Sqlite);
    }
    else if (version == 11)
        add(migration11);
    else if (version == 12)
        add(migration12);
    else if (version == 13) {
        add(migration13Shared);
        if (dialect.driver == QLatin1String("QPSQL"))
            add(migration13Postgresql);
        else
            add(migration13Sqlite);
    }
    return statements;
}

const char versionTable[] = "journal_schema";
const char selectVersion[] = "SELECT MAX(version) FROM journal_schema";
const char insertVersion[] = "INSERT INTO journal_schema (version, applied_utc) VALUES (?, ?)";
const char probeWrite[] = "UPDATE journal_schema SET applied_utc = applied_utc WHERE version < 0";

// Made once; a journal keeps the identity it was given.
const char insertIdentity[] =
    "INSERT INTO journal_identity (one, identity, created_utc) VALUES (1, ?, ?) ON CONFLICT (one) DO NOTHING";
const char selectIdentity[] = "SELECT identity FROM journal_identity WHERE one = 1";
const char selectWrittenCount[] = "SELECT COUNT(*) FROM tag_events WHERE result = 'written'";

// With the database's clock, which the heartbeat is judged by.
const char selectStationProcess[] =
    "SELECT process, host, pid, started, heartbeat_utc, {now} FROM station_processes WHERE station = ?";
const char upsertStationProcess[] =
    "INSERT INTO station_processes (station, process, host, pid, started, heartbeat_utc) VALUES (?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (station) DO UPDATE SET process = excluded.process, host = excluded.host, pid = excluded.pid,"
    " started = excluded.started, heartbeat_utc = excluded.heartbeat_utc";
// Affects no row once another process has taken the name over.
const char heartbeatStationProcess[] =
    "UPDATE station_processes SET heartbeat_utc = ? WHERE station = ? AND process = ?";

const char insertPlace[] =
    "INSERT INTO station_places (station, read_point, biz_location, utc) VALUES (?, ?, ?, ?)"
    " ON CONFLICT (station, read_point, biz_location) DO NOTHING";
const char selectPlace[] =
    "SELECT id FROM station_places WHERE station = ? AND read_point = ? AND biz_location = ?";

const char insertList[] =
    "INSERT INTO lists (list_key, kind, first_epc, epc_count, scale, file_name, content_hash, created_utc, name,"
    " first_serial) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (list_key) DO NOTHING";
const char selectListId[] = "SELECT id, name, first_serial, epc_count FROM lists WHERE list_key = ?";

// A TID that already holds a written list EPC gets no new intent: the row is simply
// not inserted, and no id comes back. The casts give the parameters their types,
// which PostgreSQL does not take from the target columns of an INSERT ... SELECT.
const char insertIntent[] =
    "INSERT INTO tag_events (utc, station, list_id, row_no, epc, tid, epc_before, attempts, result, epc_read_back,"
    " process, lock_state, key_fingerprint, place_id, gtin, serial, sscc, serial_source, scan_text, scan_ais)"
    " SELECT CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS BIGINT), CAST(? AS INTEGER), CAST(? AS TEXT),"
    " CAST(? AS TEXT), CAST(? AS TEXT), 0, 'pending', '', CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT),"
    " CAST(? AS BIGINT), CAST(? AS TEXT), CAST(? AS BIGINT), CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT),"
    " CAST(? AS TEXT)"
    " WHERE NOT EXISTS (SELECT 1 FROM tag_events WHERE tid = CAST(? AS TEXT) AND result = 'written')"
    " AND NOT EXISTS (SELECT 1 FROM manual_writes WHERE epc = CAST(? AS TEXT))"
    " RETURNING id";
// The same on a server in one statement, so one round trip and one commit: the station's name is touched, the
// row's lease looked at (kept from a release until the commit) and the intent inserted only where both allow,
// and the answer says which of them refused. Parameters: the time, station and process of the touch; the list,
// station and row (twice) of the lease; then those of insertIntent.
QString insertIntentChecked(bool ownLease)
{
    return QStringLiteral(
               "WITH beat AS (UPDATE station_processes SET heartbeat_utc = CAST(? AS TEXT)"
               " WHERE station = CAST(? AS TEXT) AND process = CAST(? AS TEXT) RETURNING 1),"
               " lease AS (SELECT station FROM leases WHERE list_id = CAST(? AS BIGINT) AND station %1 CAST(? AS TEXT)"
               " AND state = 'held' AND first_row <= CAST(? AS INTEGER) AND CAST(? AS INTEGER) < CAST(first_row AS BIGINT) + row_count"
               " FOR SHARE),"
               " ins AS (%2)"
               " SELECT (SELECT id FROM ins), (SELECT COUNT(*) FROM beat), (SELECT station FROM lease LIMIT 1)")
        .arg(ownLease ? QLatin1String("=") : QLatin1String("<>"),
             QString::fromLatin1(insertIntent)
                 .replace(QLatin1String(" WHERE NOT EXISTS"),
                          QStringLiteral(" WHERE EXISTS (SELECT 1 FROM beat) AND %1 EXISTS (SELECT 1 FROM lease) AND NOT EXISTS")
                              .arg(ownLease ? QString() : QStringLiteral("NOT"))));
}

// Scan mode. The next row for a claim: above the pool, after the claims so far.
const char selectNextClaimRow[] =
    "SELECT COALESCE(MAX(CAST(row_no AS BIGINT)) + 1, CAST(? AS BIGINT)) FROM tag_events WHERE list_id = ? AND row_no >= ?";
// A serial of a GTIN (or an SSCC) given already: an event that is not failed, in any list.
const char selectSerialGiven[] =
    "SELECT COUNT(*) FROM tag_events WHERE gtin = ? AND serial = ? AND result <> 'failed'";
const char selectSsccGiven[] = "SELECT COUNT(*) FROM tag_events WHERE sscc = ? AND result <> 'failed'";
// The claims of a pool's serials, as rows of the pool: the pool does not hand them out.
const char selectClaimedSerials[] =
    "SELECT serial - ?, result FROM tag_events WHERE gtin = ? AND serial >= ? AND serial < ? AND result <> 'failed'"
    " AND (list_id <> ? OR row_no >= ?)";
// How many of a pool's serials in a span are claimed (see selectClaimedSerials).
const char selectClaimedInRange[] =
    "SELECT COUNT(*) FROM tag_events WHERE gtin = ? AND serial >= ? AND serial < ? AND result <> 'failed'"
    " AND (list_id <> ? OR row_no >= ?)";
// Claims are numbered one at a time per list: the list's row is held until the commit.
const char lockListRow[] = "SELECT id FROM lists WHERE id = ? FOR NO KEY UPDATE";
// The lists of serials where this station left pending events.
const char selectListsPendingHere[] =
    "SELECT DISTINCT l.kind, l.list_key FROM tag_events e JOIN lists l ON l.id = e.list_id"
    " WHERE e.station = ? AND e.result = 'pending' AND l.kind IN ('gtin', 'sscc')";

// Right before a write: the intent still pending, recorded by this process, which still holds its station's name.
const char selectIntentStands[] =
    "SELECT COUNT(*) FROM tag_events e JOIN station_processes c ON c.station = e.station AND c.process = e.process"
    " WHERE e.id = ? AND e.result = 'pending' AND e.process = ?";
// A station's own record held against the journal: the events of one row, and one put back as it was committed
// (its outcome follows through updateOutcome, as any other). The rules of the schema refuse it where the row, the
// EPC or the TID has been taken since.
const char selectRowEvents[] =
    "SELECT id, station, epc, tid, result FROM tag_events WHERE list_id = ? AND row_no = ? ORDER BY id";
// A scanned tag's events by its serial, or by its SSCC, in any list.
const char selectSerialEvents[] =
    "SELECT id, station, epc, tid, result FROM tag_events WHERE gtin = ? AND serial = ? ORDER BY id";
const char selectSsccEvents[] = "SELECT id, station, epc, tid, result FROM tag_events WHERE sscc = ? ORDER BY id";
const char insertRestoredIntent[] =
    "INSERT INTO tag_events (utc, station, list_id, row_no, epc, tid, epc_before, attempts, result, epc_read_back,"
    " process, gtin, serial, sscc, serial_source, scan_text, scan_ais)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, 0, 'pending', '', ?, CAST(? AS TEXT), CAST(? AS BIGINT), CAST(? AS TEXT),"
    " CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT)) RETURNING id";

// Only a pending event takes an outcome: a settled one is final.
// Without a lock given (NULL), a lock asked is none: the EPC went into no tag that was locked.
const char updateOutcome[] =
    "UPDATE tag_events SET result = ?, attempts = ?, epc_read_back = ?,"
    " lock_state = COALESCE(CAST(? AS TEXT), CASE WHEN lock_state = 'asked' THEN 'none' ELSE lock_state END),"
    " key_fingerprint = CASE WHEN COALESCE(CAST(? AS TEXT), CASE WHEN lock_state = 'asked' THEN 'none'"
    " ELSE lock_state END) = 'none' THEN NULL ELSE key_fingerprint END"
    " WHERE id = ? AND result = 'pending'";
// One number per row of a stretch [first, end), row * 4 + state (1 written, 2 void, 3 pending): no text is
// allocated per row, and one column costs Qt half the work of two. The bound on the
// row keeps the product within 64 bits whatever the file holds.
// A row written by hand reads as written when the reader said so, else as void: never issued again.
const char selectRowStates[] =
    "SELECT CAST(row_no AS BIGINT) * 4 + CASE result WHEN 'written' THEN 1 WHEN 'void' THEN 2 ELSE 3 END"
    " FROM tag_events WHERE list_id = ? AND result <> 'failed' AND row_no >= ? AND row_no < ?"
    " UNION ALL SELECT CAST(row_no AS BIGINT) * 4 + CASE result WHEN 'written' THEN 1 ELSE 2 END"
    " FROM manual_writes WHERE list_id = ? AND row_no IS NOT NULL AND row_no >= ? AND row_no < ?";

// Writes by hand.
const char selectEpcEvents[] = "SELECT result FROM tag_events WHERE epc = ? ORDER BY id DESC";
const char selectManualWrite[] = "SELECT result FROM manual_writes WHERE epc = ? ORDER BY id DESC";
const char insertManualWrite[] =
    "INSERT INTO manual_writes (utc, station, process, list_id, row_no, epc, epc_before, result, place_id)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', ?) RETURNING id";
const char updateManualWrite[] = "UPDATE manual_writes SET result = ? WHERE id = ? AND result = 'pending'";
const char selectEpcWrittenTo[] = "SELECT epc FROM tag_events WHERE tid = ? AND result = 'written'";
// With the process that recorded the row and, while that process still holds its station name, the
// claim's columns: a live process's pending row is its write in hand.
const char selectPending[] =
    "SELECT e.id, e.utc, e.station, e.row_no, e.epc, e.tid, e.epc_before, e.attempts, e.result, e.epc_read_back,"
    " e.process, c.host, c.pid, c.started, c.heartbeat_utc, e.lock_state, e.key_fingerprint, {now}"
    " FROM tag_events e LEFT JOIN station_processes c ON c.station = e.station AND c.process = e.process"
    " WHERE e.list_id = ? AND e.result = 'pending' ORDER BY e.id";
// Among stations that share a list, each settles only its own: another's pending row is a write in hand.
const char selectOwnPending[] =
    "SELECT e.id, e.utc, e.station, e.row_no, e.epc, e.tid, e.epc_before, e.attempts, e.result, e.epc_read_back,"
    " e.process, c.host, c.pid, c.started, c.heartbeat_utc, e.lock_state, e.key_fingerprint, {now}"
    " FROM tag_events e LEFT JOIN station_processes c ON c.station = e.station AND c.process = e.process"
    " WHERE e.list_id = ? AND e.station = ? AND e.result = 'pending' ORDER BY e.id";
const char selectExport[] =
    "SELECT id, utc, station, row_no, epc, tid, epc_before, attempts, result, epc_read_back, lock_state,"
    " key_fingerprint, gtin, serial, sscc, serial_source, scan_text, scan_ais FROM tag_events WHERE list_id = ?"
    " ORDER BY id";
// The list's writes by hand, in the columns of the events (the tag dialog records no lock).
const char selectExportByHand[] =
    "SELECT id, utc, station, row_no, epc, '', epc_before, 1, result, '', 'unknown', NULL, NULL, NULL, NULL, NULL,"
    " NULL, NULL FROM manual_writes WHERE list_id = ? ORDER BY id";

// Leases. Every change of a list's leases first locks the list's row (the dialect adds
// FOR UPDATE; SQLite's write transaction already excludes every other writer), so two
// stations taking a block at once are served one after the other and never get the
// same rows.
const char lockList[] = "SELECT id FROM lists WHERE id = ?";
const char selectHeldLease[] =
    "SELECT id, first_row, row_count FROM leases WHERE list_id = ? AND station = ? AND state = 'held'"
    " ORDER BY first_row";
// Rows of a stretch that are free: no event, or only failed ones.
const char selectFreeInRange[] =
    "SELECT COUNT(DISTINCT row_no) FROM tag_events WHERE list_id = ? AND row_no >= ? AND row_no < ?"
    " AND result <> 'failed'";
const char updateLeaseState[] = "UPDATE leases SET state = ? WHERE id = ?";
const char selectReleasedLease[] =
    "SELECT id, first_row, row_count FROM leases WHERE list_id = ? AND state = 'released' ORDER BY first_row";
const char retakeLease[] =
    "UPDATE leases SET station = ?, state = 'held', taken_utc = ?, process = ? WHERE id = ?";
const char markLeaseProcess[] = "UPDATE leases SET process = ? WHERE id = ?";
// Blocks are handed out one after the other and never overlap, so the one that starts last ends last: one step
// down the index, however many blocks the list has had.
// A lease that starts past the list's end (a crafted or a foreign row) holds none of its rows and ends nothing;
// sums are taken in 64 bits, whatever the row holds.
const char selectLeaseEnd[] =
    "SELECT CAST(first_row AS BIGINT) + row_count FROM leases WHERE list_id = ? AND first_row < ?"
    " ORDER BY first_row DESC LIMIT 1";
const char insertLease[] =
    "INSERT INTO leases (list_id, first_row, row_count, station, state, taken_utc, process)"
    " VALUES (?, ?, ?, ?, 'held', ?, ?)"
    " RETURNING id";
const char selectOwnLeaseForRow[] =
    "SELECT id FROM leases WHERE list_id = ? AND station = ? AND state = 'held' AND first_row <= ?"
    " AND ? < CAST(first_row AS BIGINT) + row_count";
// A station without a lease of its own (the window) keeps out of the blocks others hold.
const char selectOtherLeaseForRow[] =
    "SELECT station FROM leases WHERE list_id = ? AND station <> ? AND state = 'held' AND first_row <= ?"
    " AND ? < CAST(first_row AS BIGINT) + row_count";
const char releaseStationLeases[] =
    "UPDATE leases SET state = 'released' WHERE list_id = ? AND station = ? AND state = 'held'";
const char voidStationPending[] =
    "UPDATE tag_events SET result = 'void' WHERE list_id = ? AND station = ? AND result = 'pending'";
const char selectLeases[] =
    "SELECT first_row, row_count, station, state FROM leases WHERE list_id = ? ORDER BY first_row";
const char selectHeldLeases[] =
    "SELECT first_row, row_count, station, state FROM leases WHERE list_id = ? AND state = 'held' ORDER BY first_row";

// EPCIS. A span of times is a span of the journal's own order: the first event recorded at or after a time
// (ISO text, so comparing texts compares times), among those whose time is a time at all.
const char selectEpcisFirstAt[] = "SELECT MIN(id) FROM tag_events WHERE utc >= CAST(? AS TEXT) AND utc <= CAST(? AS TEXT)";
// The written events of one list (a negative id: any list) in a span of ids, in the order written, with their
// list's length where the journal knows it, the place of the station that wrote them and their list's name.
const char selectEpcisWritten[] =
    "SELECT e.id, e.utc, e.station, e.epc, e.tid, e.lock_state, e.row_no,"
    // A product's claims lie past its pool: its rows have no end.
    " CASE WHEN l.kind IN ('gtin', 'sscc') THEN NULL ELSE l.epc_count END, p.read_point, p.biz_location,"
    " l.name, e.gtin, e.serial, e.serial_source, e.scan_text, e.scan_ais"
    " FROM tag_events e JOIN lists l ON l.id = e.list_id LEFT JOIN station_places p ON p.id = e.place_id"
    " WHERE e.result = 'written' AND (CAST(? AS BIGINT) < 0 OR e.list_id = CAST(? AS BIGINT))"
    " AND e.id >= CAST(? AS BIGINT) AND e.id < CAST(? AS BIGINT) ORDER BY e.id";
// What the same span holds that is not commissioned, by result.
const char selectEpcisLeftOut[] =
    "SELECT result, COUNT(*) FROM tag_events"
    " WHERE result <> 'written' AND (CAST(? AS BIGINT) < 0 OR list_id = CAST(? AS BIGINT))"
    " AND id >= CAST(? AS BIGINT) AND id < CAST(? AS BIGINT) AND utc <= CAST(? AS TEXT) GROUP BY result";
// The EPCs written by hand that the reader confirmed, of one list (a negative id: any, and none), in a span of
// their times, in the order written.
const char selectEpcisByHand[] =
    "SELECT m.id, m.utc, m.station, m.epc, '', 'unknown', m.row_no, l.epc_count, p.read_point, p.biz_location,"
    " l.name, NULL, NULL, NULL, NULL, NULL"
    " FROM manual_writes m LEFT JOIN lists l ON l.id = m.list_id LEFT JOIN station_places p ON p.id = m.place_id"
    " WHERE m.result = 'written' AND (CAST(? AS BIGINT) < 0 OR m.list_id = CAST(? AS BIGINT))"
    " AND m.utc >= CAST(? AS TEXT) AND m.utc < CAST(? AS TEXT) ORDER BY m.id";
const char selectNow[] = "SELECT {now}";
// A station's written events not yet captured, a batch at a time after the id given, with their list's name.
const char selectEpcisUncaptured[] =
    "SELECT e.id, e.utc, e.station, e.epc, e.tid, e.lock_state, l.name, e.gtin, e.serial, e.serial_source,"
    " e.scan_text, e.scan_ais FROM tag_events e"
    " LEFT JOIN lists l ON l.id = e.list_id"
    " WHERE e.result = 'written' AND e.station = ? AND e.id > ?"
    " AND NOT EXISTS (SELECT 1 FROM epcis_captured c WHERE c.event_id = e.id) ORDER BY e.id LIMIT ?";
const char countEpcisUncaptured[] =
    "SELECT COUNT(*) FROM tag_events e WHERE e.result = 'written' AND e.station = ?"
    " AND NOT EXISTS (SELECT 1 FROM epcis_captured c WHERE c.event_id = e.id)";
// Recording a capture twice keeps the first record.
const char insertEpcisCaptured[] =
    "INSERT INTO epcis_captured (event_id, captured_utc, capture_job) VALUES (?, ?, ?)"
    " ON CONFLICT (event_id) DO NOTHING";

} // namespace JournalSql
