// The knowledge topics on safe database work: SQL patterns for imports, the dry-run-first execution
// pattern, the agent workflow, audit records and state snapshots, and investigation queries. Every
// file, folder and report they name is an example inside the text for the model: the program creates
// and reads none of them.

#include "discoveries/guidance_topics.hpp"

namespace corvella::discoveries::topic_texts {

// Each topic is a string_view over a raw literal with static storage, so it is valid without
// copying or freeing, and extern gives the const external linkage. The delimiter md lets the SQL
// contain quotes and parentheses freely; only a closing parenthesis followed by md and a quote
// would end the text early. In the SQL, the next ident is MAX(ident) + 1, or 1 on an empty table.
// EXCLUSIVE mode blocks other writers but not plain reads until the transaction ends, so two
// imports cannot read the same maximum. A linked Ressource must be inserted first, because the
// subselect yields NULL when nothing matches.
extern const std::string_view kSql = R"md(# SQL Patterns for Vireon Import

## Critical: LOCK TABLE Pattern

**Why needed**: Vireon uses sequential idents. Multiple processes could generate duplicates.

```sql
BEGIN;
LOCK TABLE terminart IN EXCLUSIVE MODE;
INSERT INTO terminart (ident, kuerzel, ...)
VALUES ((SELECT COALESCE(MAX(ident), 0) + 1 FROM terminart), 'KUERZEL', ...);
COMMIT;
```

## Terminart INSERT Template

```sql
INSERT INTO terminart (
    ident, kuerzel, bezeichnung, farbe, farbeschrift,
    laenge, laengebeiautosuche, beginnpatientoffsetminuten,
    fixelaenge, gerastert, visible, infotermin,
    onlinesprechstunde, tsvgkontaktart, typ
) VALUES (
    (SELECT COALESCE(MAX(ident), 0) + 1 FROM terminart),
    'KUERZEL',                                -- Max 10 chars, uppercase
    'Full Description',
    '0.500000#0.500000#1.000000#1.000000,',   -- WITH trailing comma
    '0.000000#0.000000#0.000000#1.000000',    -- NO trailing comma
    30,                                       -- duration minutes
    30,                                       -- search duration
    0,                                        -- lead time
    false,
    false,
    true,                                     -- MUST be true
    false,                                    -- false for Terminart
    false,
    0,
    0                                         -- 0 for Terminart
);
```

## Ressource INSERT Template

```sql
INSERT INTO terminart (
    ident, kuerzel, bezeichnung, farbe, farbeschrift,
    laenge, laengebeiautosuche,
    fixelaenge, gerastert, visible, infotermin,
    onlinesprechstunde, tsvgkontaktart, typ
) VALUES (
    (SELECT COALESCE(MAX(ident), 0) + 1 FROM terminart),
    'MPA',
    'Medical Practice Assistant',
    '0.200000#0.600000#1.000000#1.000000,',
    '0.000000#0.000000#0.000000#1.000000',
    0,                                        -- 0 for Ressource
    0,                                        -- 0 for Ressource
    false,
    false,
    true,
    true,                                     -- MUST be true for Ressource
    false,
    0,
    1
);
```

## Terminart with Linked Resource

```sql
INSERT INTO terminart (
    ident, kuerzel, bezeichnung, farbe, farbeschrift,
    laenge, laengebeiautosuche,
    fixelaenge, gerastert, visible, infotermin,
    onlinesprechstunde, tsvgkontaktart, typ,
    terminresourceverbindung_ident
) VALUES (
    (SELECT COALESCE(MAX(ident), 0) + 1 FROM terminart),
    'BLUT',
    'Blutabnahme',
    '1.000000#0.000000#0.000000#1.000000,',
    '1.000000#1.000000#1.000000#1.000000',
    10,
    10,
    false,
    false,
    true,
    false,
    false,
    0,
    0,
    (SELECT ident FROM terminart WHERE kuerzel = 'MPA' AND typ = 1 LIMIT 1)
);
```

## ToDo Link Pattern (3-Step Chain)

The template is the chain's first link and already exists; two inserts complete the chain.

```sql
-- Step 1: the chain entry
INSERT INTO todoketteneintrag (ident, listenposition, removed, todovorlage_ident)
VALUES (
    (SELECT COALESCE(MAX(ident), 0) + 1 FROM todoketteneintrag),
    1,
    false,
    (SELECT ident FROM todovorlage WHERE name = 'EKG' LIMIT 1)
)
RETURNING ident;

-- Step 2: the junction row
INSERT INTO terminart_todoketteneintrag (terminart_ident, todoketteneintrag_ident)
VALUES (
    (SELECT ident FROM terminart WHERE kuerzel = 'EKG' AND typ = 0),
    <ident from step 1>
);
```

## Available ToDo Templates

| Name | Description |
|---|---|
| Arzt | Doctor task |
| MPA | Medical assistant task |
| Labor | Laboratory |
| EKG | ECG/EKG |
| Termin | Appointment |
| Infusion | Infusion |
| Roentgen | X-ray |
| Ultraschall | Ultrasound |
| Lufu | Lung function |

## Duplicate Check

```sql
SELECT kuerzel FROM terminart
WHERE UPPER(kuerzel) = UPPER('TEST')
  AND typ = 0;   -- 0 for Terminart, 1 for Ressource
```

## Transaction Safety

```sql
BEGIN;
-- all operations
-- if any fails: ROLLBACK;
COMMIT;
```

Never commit partial data. Always use transactions for multi-row imports.
)md";

extern const std::string_view kSafeExecution = R"md(# Safe Execution Pattern

## Core Principle

**Never modify production data without verification.**

Every import operation follows this pattern:

```
1. DRY RUN (ROLLBACK)  → Test without persisting
2. REPORT              → Show what would happen
3. CONFIRM             → Get explicit user approval
4. EXECUTE (COMMIT)    → Persist changes
5. VERIFY              → Confirm success
```

## Dry-Run Pattern

```sql
BEGIN;
LOCK TABLE terminart IN EXCLUSIVE MODE;

CREATE TEMP TABLE import_results (
    action TEXT,
    kuerzel TEXT,
    status TEXT,
    details TEXT
);

-- attempt all operations, one result row per operation
INSERT INTO import_results VALUES ('INSERT', 'EKG', 'SUCCESS', 'ident=123');

SELECT * FROM import_results;

ROLLBACK;  -- ALWAYS ROLLBACK in dry run
```

## Investigation on Failure

### Duplicates

```sql
SELECT kuerzel, typ, ident FROM terminart WHERE UPPER(kuerzel) = UPPER('EKG');
```

### Constraints

```sql
SELECT conname, contype, pg_get_constraintdef(oid)
FROM pg_constraint
WHERE conrelid = 'terminart'::regclass;
```

### Column requirements

```sql
SELECT column_name, is_nullable, data_type, character_maximum_length
FROM information_schema.columns
WHERE table_name = 'terminart'
ORDER BY ordinal_position;
```

### Foreign keys

```sql
SELECT tc.constraint_name, kcu.column_name,
       ccu.table_name AS foreign_table, ccu.column_name AS foreign_column
FROM information_schema.table_constraints tc
JOIN information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name
JOIN information_schema.constraint_column_usage ccu ON tc.constraint_name = ccu.constraint_name
WHERE tc.constraint_type = 'FOREIGN KEY' AND tc.table_name = 'terminart';
```

## Error Categories

| Error | Cause | Solution |
|---|---|---|
| Duplicate key | Kürzel already exists | Skip or rename |
| FK violation | Referenced entity missing | Create the dependency first |
| NOT NULL | Required field missing | Add it |
| Check constraint | Value out of range | Fix the value |
| Lock timeout | Another process holds the lock | Retry later |

## Cleanup

After every operation:

```sql
DROP TABLE IF EXISTS import_batch_xxx;
DROP TABLE IF EXISTS import_results;

-- orphaned data
SELECT COUNT(*) FROM todoketteneintrag WHERE todovorlage_ident IS NULL;
```

## Transaction Isolation

Use SERIALIZABLE for maximum safety:

```sql
BEGIN ISOLATION LEVEL SERIALIZABLE;
```

## Learning from Errors

1. **Log** the error with full context (SQL, parameters, error message).
2. **Query** the database to understand why it failed.
3. **Update** the learnings with the pattern for future prevention.
4. **Inform** the user with a clear explanation and a suggested fix.

## Learnings Storage

Store discovered patterns in `~/.config/CORVELLA/learnings/`:

`errors/error_patterns.json`:

```json
{
  "patterns": [
    {
      "error_code": "23505",
      "error_message": "duplicate key value violates unique constraint",
      "cause": "Kuerzel already exists",
      "solution": "Check for existing entry, skip or use different kuerzel",
      "discovered_at": "2024-03-15T10:30:00Z"
    }
  ]
}
```

## Schema Discovery Before the First Import

```sql
SELECT column_name, data_type, is_nullable, column_default, character_maximum_length
FROM information_schema.columns
WHERE table_name = 'terminart'
ORDER BY ordinal_position;
```

Stored as `~/.config/CORVELLA/learnings/schemas/terminart.json`:

```json
{
  "table": "terminart",
  "discovered_at": "2024-03-15T10:30:00Z",
  "columns": [
    {"name": "ident", "type": "bigint", "nullable": false},
    {"name": "kuerzel", "type": "character varying", "nullable": true, "max_length": 10}
  ]
}
```

## Audit Trail

`successful_imports/import_history.json`:

```json
{
  "imports": [
    {
      "timestamp": "2024-03-15T10:35:00Z",
      "type": "terminarten",
      "count": 5,
      "items": ["EKG", "BLUT", "SONO", "LABOR", "MPA"],
      "dry_run_passed": true,
      "user_confirmed": true
    }
  ]
}
```

## Multi-Table Transactions

```sql
BEGIN;
LOCK TABLE terminart IN EXCLUSIVE MODE;
LOCK TABLE todoketteneintrag IN EXCLUSIVE MODE;
LOCK TABLE terminart_todoketteneintrag IN EXCLUSIVE MODE;

-- 1. Create Ressourcen first (no dependencies)
-- 2. Create Terminarten (they may reference Ressourcen)
-- 3. Create the ToDo links (they reference Terminarten)

COMMIT;
```

## Rollback on Partial Failure

If any operation fails, rollback everything:

```sql
BEGIN;
SAVEPOINT before_terminarten;
-- Terminarten inserts
-- on failure:
ROLLBACK TO SAVEPOINT before_terminarten;
-- or roll back the whole transaction:
ROLLBACK;
```

## User Communication

| When | Message |
|---|---|
| Before the dry run | "Testing import of 5 Terminarten..." |
| Dry run succeeded | "Dry run successful. 5 items ready to import." |
| Dry run failed | "Dry run found issues: [details]. Investigating..." |
| After investigation | "Found: EKG already exists. Options: skip, rename to EKG2, or abort." |
| After confirmation | "Importing 5 Terminarten..." |
| After success | "Import complete. Created: 4, Skipped: 1 (duplicate)." |
| After failure | "Import failed: [error]. Changes rolled back. No data modified." |
)md";

// The phases depend on each other's output, so keep their order and numbers together: Edit in
// phase 5 returns to phase 2, and failed checks in phase 7 lead to phase 8. Phase 3 supplies the
// old count for the delta check; with 45 Terminarten and 5 created, phase 7 expects 50. Phase 6
// must capture idents through RETURNING, since the dry run's ROLLBACK releases the lock and
// another writer may take those numbers meanwhile. Verification runs after COMMIT, when ROLLBACK
// can no longer undo the import, so phase 8 deletes by ident, junction rows before the records
// they reference.
extern const std::string_view kWorkflow = R"md(# Agent Workflow: Autonomous Database Operations

This document defines the complete workflow for the autonomous database agent.

The agent MUST follow this workflow for ALL database operations.

## Core Principles

1. **Never modify without verification** - always dry-run first.
2. **Always capture state** - before and after snapshots.
3. **Always verify work** - run verification queries after commit.
4. **Always record changes** - permanent audit trail.
5. **Always allow rollback** - keep track of what can be undone.

## The Ten Phases

### Phase 1: UNDERSTAND

1.1 Parse the request
- What kind of import? (terminarten, ressourcen, karteieintrag, etc.)
- What is the data source? (PDF, image, CSV, text)
- What is the expected outcome?

1.2 Check the knowledge base
- Load the relevant schema from `knowledge/`
- Load learnings from `~/.config/vireonB/learnings/`

1.3 Verify the database connection
- Test the connection
- Check that the required entry types and users exist

### Phase 2: EXTRACT

2.1 Analyse the document
- Claude Vision for images and PDFs
- Parse CSV
- Extract structured data

2.2 Validate the extracted data
- Required fields present
- Formats (Kürzel length, colour format)
- Flag missing or invalid data

2.3 Present the data to the user for review
- Editable table
- Highlighted issues
- The user may edit

### Phase 3: PRE-FLIGHT

3.1 Capture the BEFORE state
- Counts
- MAX(ident)
- Conflicts (existing Kürzel)

3.2 Build a pre-flight report

```json
{
  "timestamp": "2024-03-15T10:30:00Z",
  "operation": "import_terminarten",
  "before_counts": {"terminarten": 45, "ressourcen": 12},
  "conflicts": [{"kuerzel": "EKG", "existing_ident": 151097801716006990}],
  "proposed_changes": [{"kuerzel": "SONO", "action": "create"}]
}
```

3.3 Check dependencies
- For ToDo links: the Terminarten exist
- For karteieintrag: the patients exist
- For linked Ressourcen: the Ressourcen exist

### Phase 4: DRY RUN

4.1 Execute all INSERTs inside a locked transaction that ends with ROLLBACK

```sql
BEGIN;
LOCK TABLE terminart IN EXCLUSIVE MODE;
-- all INSERTs
ROLLBACK;  -- Nothing persisted
```

4.2 Capture the results

```json
{
  "dry_run": true,
  "would_create": 5,
  "would_skip": 2,
  "errors": [],
  "details": [
    {"kuerzel": "SONO", "status": "would_create"},
    {"kuerzel": "EKG", "status": "would_skip", "reason": "exists"}
  ]
}
```

4.3 Report what WOULD happen
- The records that would be created
- The skips and their reasons
- Any errors
- Ask for explicit confirmation

### Phase 5: USER CONFIRMATION

5.1 A confirmation dialog

```
You are about to import 5 Terminarten.
  Create: 5
  Skip:   2
[Cancel] [Edit] [Import]
```

5.2 Wait for the explicit action: "Import" must be clicked. Never proceed without confirmation.

5.3 "Edit" returns to phase 2.

### Phase 6: EXECUTE

6.1 The same statements in a locked transaction that ends with COMMIT, capturing the created idents

```sql
BEGIN;
LOCK TABLE terminart IN EXCLUSIVE MODE;
-- the same INSERTs ... RETURNING ident
COMMIT;
```

6.2 Store the exact SQL executed for the audit trail.

### Phase 7: VERIFY

7.1 Verification queries
- All records exist (by ident)
- The count delta: new_count - old_count = created_count
- No orphaned references

7.2 All checks pass → status "success"; otherwise status "verification_failed" and go to phase 8.

### Phase 8: ROLLBACK (if needed)

8.1 In one transaction delete the junction rows first, then the main records.

8.2 Record the rollback

```json
{
  "rollback_reason": "verification_failed",
  "records_deleted": [151097801716007000, 151097801716007001],
  "status": "rolled_back"
}
```

8.3 Report the failure and why the rollback was needed.

### Phase 9: RECORD

9.1 Capture the AFTER state (new counts, new MAX(ident), created records).

9.2 A complete audit record

```json
{
  "import_id": "3f6c1a52-8d1e-4b7a-9c3e-2a5b7d9e1f04",
  "timestamp": "2024-03-15T10:35:00Z",
  "operation": "import_terminarten",
  "before_state": {},
  "executed_sql": [],
  "after_state": {},
  "results": {},
  "verification": {},
  "status": "success"
}
```

`status` is "success" or "rolled_back".

9.3 Save it as `~/.config/vireonB/learnings/imports/YYYY-MM-DD_HH-MM-SS_operation.json`.

9.4 Append to `import_history.json`.

### Phase 10: REPORT

10.1 A user-friendly report: before/after comparison, created and skipped records, verification status, audit file location.

10.2 Shown in the chat as formatted Markdown.

10.3 Follow-up actions: "View audit file", "Import more", "Rollback this import".

## Error Handling

### Connection errors
- Log the error
- Inform the user
- Suggest checking host and port, credentials and network connectivity
- Do NOT proceed

### Extraction errors
- Log the attempt
- Show what could be extracted
- Ask for clarification
- Suggest another document format

### Dry-run errors
- Capture the message
- Query the database
- Record in `learnings/errors/`
- Report with a diagnosis
- Suggest fixes

### Commit errors
- The transaction is rolled back automatically
- Capture the details
- No data was modified
- Report and suggest next steps

### Verification errors
- Execute the rollback
- Record what went wrong
- Update the error learnings
- Report a detailed diagnosis

This is a serious issue - investigate thoroughly.

## Investigation Queries

```sql
-- duplicate key
SELECT ident, kuerzel, bezeichnung, typ FROM terminart WHERE UPPER(kuerzel) = UPPER('<kuerzel>');

-- foreign key: the Ressourcen a key should reference, and whether the referenced ident exists
SELECT ident, kuerzel FROM terminart WHERE typ = 1;
SELECT EXISTS (SELECT 1 FROM terminart WHERE ident = <ident> AND typ = 1);

-- constraints
SELECT conname, contype, pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = 'terminart'::regclass;

-- column requirements
SELECT column_name, is_nullable, data_type, character_maximum_length
FROM information_schema.columns WHERE table_name = 'terminart' ORDER BY ordinal_position;
```

## Learning from Operations

### Success pattern

```json
{
  "pattern_type": "success",
  "operation": "import_terminarten",
  "data_shape": {"count": 5, "had_conflicts": true},
  "notes": "Handled duplicates correctly"
}
```

### Error pattern

```json
{
  "pattern_type": "error",
  "error_code": "23505",
  "error_message": "duplicate key value violates unique constraint",
  "cause": "Kuerzel already exists",
  "solution": "Check existing entries before import",
  "prevention": "Always run dry-run first"
}
```

## Autonomy Boundaries

The agent CAN autonomously:
- Query the database
- Run dry-runs
- Capture state snapshots
- Generate reports
- Suggest fixes for errors
- Save learnings

The agent MUST ask the user before:
- Committing any INSERT/UPDATE/DELETE
- Rolling back changes
- Deleting records
- Creating patients
- Modifying existing records

The agent MUST NEVER:
- Commit without explicit user confirmation
- Skip the dry-run phase
- Skip the verification phase
- Delete records without logging
- Modify records without an audit trail
)md";

// One worked import runs through the snapshots, import record, verification queries and report, so
// a changed number has to change in all of them. Four Kürzel are requested and EKG exists, leaving
// three inserts: the count goes from 45 to 48, and the maximum ident from 151097801716006999 to
// 151097801716007002. The delta query therefore hard-codes 45 and 3. These idents exceed 2^53, so
// a JSON reader that stores numbers as doubles would round them and could merge neighbours. The
// orphan check ignores NULL links, because a Terminart need not have a Ressource. The soft delete
// keeps the rows and only clears visible.
extern const std::string_view kAudit = R"md(# Audit Trail and State Snapshots

## Principle

Every database operation MUST be auditable. This means:

1. Capture the state BEFORE changes
2. Record exactly what changed
3. Capture the state AFTER changes
4. Store permanently for audit

## Before an Import

### Step 1: Capture counts

```sql
SELECT
    (SELECT COUNT(*) FROM terminart WHERE typ = 0) AS terminarten_count,
    (SELECT COUNT(*) FROM terminart WHERE typ = 1) AS ressourcen_count,
    (SELECT MAX(ident) FROM terminart) AS max_terminart_ident,
    (SELECT COUNT(*) FROM karteieintrag) AS karteieintrag_count,
    (SELECT MAX(ident) FROM karteieintrag) AS max_karteieintrag_ident;
```

### Step 2: Check conflicts

```sql
SELECT ident, kuerzel
FROM terminart
WHERE typ = 0
  AND UPPER(kuerzel) IN (UPPER('EKG'), UPPER('SONO'), UPPER('LABOR'), UPPER('INFUS'));
```

### Step 3: Save a snapshot

```json
{
  "snapshot_type": "before_import",
  "timestamp": "2024-03-15T10:30:00Z",
  "operation": "import_terminarten",
  "counts": {
    "terminarten": 45,
    "ressourcen": 12,
    "max_ident": 151097801716006999
  },
  "conflicts_found": [
    {"kuerzel": "EKG", "ident": 151097801716006950, "action": "will_skip"}
  ]
}
```

## After an Import

```sql
-- the created idents exist
SELECT ident, kuerzel FROM terminart
WHERE ident IN (151097801716007000, 151097801716007001, 151097801716007002);

-- the new counts
SELECT COUNT(*) AS terminarten_count, MAX(ident) AS max_ident FROM terminart WHERE typ = 0;
```

```json
{
  "snapshot_type": "after_import",
  "timestamp": "2024-03-15T10:35:00Z",
  "operation": "import_terminarten",
  "counts": {
    "terminarten": 48,
    "ressourcen": 12,
    "max_ident": 151097801716007002
  },
  "created_records": [
    {"ident": 151097801716007000, "kuerzel": "SONO", "status": "created"},
    {"ident": 151097801716007001, "kuerzel": "LABOR", "status": "created"},
    {"ident": 151097801716007002, "kuerzel": "INFUS", "status": "created"}
  ],
  "skipped_records": [
    {"kuerzel": "EKG", "reason": "already_exists"}
  ]
}
```

## The Import Record

```json
{
  "import_id": "imp_2024-03-15_10-35-00",
  "timestamp": "2024-03-15T10:35:00Z",
  "user_action": "Import Terminarten from PDF",
  "operation_type": "import_terminarten",
  "before_state": {
    "count": 45,
    "max_ident": 151097801716006999,
    "existing_conflicts": ["EKG"]
  },
  "executed_sql": [
    "BEGIN",
    "LOCK TABLE terminart IN EXCLUSIVE MODE",
    "INSERT INTO terminart (ident, kuerzel, bezeichnung, ...) VALUES (...)",
    "COMMIT"
  ],
  "after_state": {
    "count": 48,
    "max_ident": 151097801716007002
  },
  "results": {
    "created": 3,
    "skipped": 1,
    "errors": 0,
    "created_items": ["SONO", "LABOR", "INFUS"],
    "skipped_items": [{"kuerzel": "EKG", "reason": "duplicate"}]
  },
  "verification": {
    "all_records_exist": true,
    "count_delta_matches": true,
    "foreign_keys_valid": true
  },
  "status": "success"
}
```

## Verification Queries

### After a Terminarten import

```sql
-- all created idents exist
SELECT COUNT(*) = 3 AS all_exist
FROM terminart
WHERE ident IN (151097801716007000, 151097801716007001, 151097801716007002);

-- the count delta matches
SELECT (SELECT COUNT(*) FROM terminart WHERE typ = 0) - 45 = 3 AS count_matches;

-- no orphans
SELECT NOT EXISTS (
    SELECT 1 FROM terminart t
    WHERE t.terminresourceverbindung_ident IS NOT NULL
      AND NOT EXISTS (SELECT 1 FROM terminart r WHERE r.ident = t.terminresourceverbindung_ident AND r.typ = 1)
) AS no_orphans;
```

### After a Karteieintrag import

```sql
-- all created entries are linked
SELECT COUNT(*) = <expected> AS all_linked
FROM patientendetailsrelationen_karteieintraege
WHERE karteieintraege_ident IN (<created idents>);

-- all are visible
SELECT bool_and(visible) AS all_visible
FROM karteieintrag
WHERE ident IN (<created idents>);

-- the patient of each entry
SELECT k.ident, p.patientennummer, k.text
FROM karteieintrag k
JOIN patientendetailsrelationen_karteieintraege pk ON pk.karteieintraege_ident = k.ident
JOIN patientendetailsrelationen pdr ON pdr.ident = pk.patientendetailsrelationen_ident
JOIN patientendetails pd ON pd.patientendetailsrelationen_ident = pdr.ident
JOIN patient p ON p.patientendetails_ident = pd.ident
WHERE k.ident IN (<created idents>);
```

## Rollback Strategy (if verification fails)

### Option 1: Delete the created records

```sql
BEGIN;
-- junction links first (for karteieintrag)
DELETE FROM patientendetailsrelationen_karteieintraege WHERE karteieintraege_ident IN (<created idents>);
-- then the main records
DELETE FROM karteieintrag WHERE ident IN (<created idents>);
DELETE FROM terminart WHERE ident IN (<created idents>);
COMMIT;
```

### Option 2: Soft delete

```sql
UPDATE terminart SET visible = FALSE WHERE ident IN (<created idents>);
UPDATE karteieintrag SET visible = FALSE WHERE ident IN (<created idents>);
```

### The rollback record

```json
{
  "rollback_id": "rb_2024-03-15_10-40-00",
  "timestamp": "2024-03-15T10:40:00Z",
  "reason": "verification_failed",
  "original_import_id": "imp_2024-03-15_10-35-00",
  "records_affected": [151097801716007000, 151097801716007001, 151097801716007002],
  "rollback_method": "delete",
  "status": "success"
}
```

## Storage Location

```
~/.config/vireonB/learnings/imports/
├── 2024-03-15_10-30-00_import_terminarten.json
├── 2024-03-15_10-35-00_rollback.json
└── import_history.json
```

`import_history.json` is the index of all imports:

```json
{
  "imports": [
    {
      "id": "imp_2024-03-15_10-30-00",
      "timestamp": "2024-03-15T10:30:00Z",
      "type": "import_terminarten",
      "status": "success",
      "created": 3,
      "file": "2024-03-15_10-30-00_import_terminarten.json"
    },
    {
      "id": "imp_2024-03-15_11-00-00",
      "timestamp": "2024-03-15T11:00:00Z",
      "type": "import_karteieintrag",
      "status": "rolled_back",
      "created": 0,
      "file": "2024-03-15_11-00-00_import_karteieintrag.json"
    }
  ]
}
```

## The Complete Safe Import Flow

1. **Capture the before state** - counts, max ident, conflicts
2. **Dry run with rollback** - test every statement, persist nothing
3. **User confirmation** - an explicit "Import" action required
4. **Real execution with commit** - the same statements
5. **Verification** - every check of this document
6. **On failed verification** - roll back, record and report
7. **Capture the after state** - counts, max ident, created records
8. **Report to the user** - in the format below

## Report Format

```
═══════════════════════════════════════════════════════════════
                         IMPORT REPORT
═══════════════════════════════════════════════════════════════
Operation: Import Terminarten
Timestamp: 2024-03-15 10:35:00
Status:    SUCCESS
───────────────────────────────────────────────────────────────
BEFORE STATE
  Terminarten: 45
  Max ident:   151097801716006999
───────────────────────────────────────────────────────────────
CHANGES MADE
  CREATED (3):
    ✓ SONO   151097801716007000  Ultraschall
    ✓ LABOR  151097801716007001  Labor
    ✓ INFUS  151097801716007002  Infusion
  SKIPPED (1):
    ⊘ EKG    already exists
───────────────────────────────────────────────────────────────
AFTER STATE
  Terminarten: 48 (+3)
  Max ident:   151097801716007002
───────────────────────────────────────────────────────────────
VERIFICATION
  ✓ All records exist
  ✓ Count delta matches
  ✓ Foreign keys valid
═══════════════════════════════════════════════════════════════
Audit file saved: ~/.config/vireonB/learnings/imports/2024-03-15_10-35-00_import_terminarten.json
```
)md";

// Angle-bracket placeholders are plain characters in the literal and must be replaced before a
// query can run. The gap query pairs each ident with the next one: 5 followed by 9 reports 6 to 8,
// and the last row drops out because its next_ident is NULL. In the row counts, NULL fills the
// ressourcen column since UNION ALL needs equal column counts. Missing links are found by LEFT
// JOIN plus IS NULL; an inner join would discard exactly those rows. The chain check likewise
// returns false for a patient without details, but no row at all for an unknown patient number.
extern const std::string_view kInvestigation = R"md(# Database Investigation Queries

When errors occur or before making changes, use these queries to understand the database state.

Placeholders stand in angle brackets: `<table_name>`, `<kuerzel>`, `<patientennummer>`, `<created_idents>`.

## Schema Discovery

### All columns of a table

```sql
SELECT column_name, data_type, is_nullable, column_default, character_maximum_length
FROM information_schema.columns
WHERE table_name = '<table_name>'
ORDER BY ordinal_position;
```

### The constraints of a table

```sql
SELECT conname AS constraint_name, contype AS type, pg_get_constraintdef(oid) AS definition
FROM pg_constraint
WHERE conrelid = '<table_name>'::regclass;
```

Types: "p" = PRIMARY KEY, "f" = FOREIGN KEY, "u" = UNIQUE, "c" = CHECK.

### Foreign keys

```sql
SELECT tc.constraint_name, kcu.column_name,
       ccu.table_name AS foreign_table, ccu.column_name AS foreign_column
FROM information_schema.table_constraints tc
JOIN information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name
JOIN information_schema.constraint_column_usage ccu ON tc.constraint_name = ccu.constraint_name
WHERE tc.constraint_type = 'FOREIGN KEY' AND tc.table_name = '<table_name>';
```

### Indexes

```sql
SELECT indexname, indexdef FROM pg_indexes WHERE tablename = '<table_name>';
```

## State Inspection

### Row counts

```sql
SELECT 'terminart' AS table_name,
       (SELECT COUNT(*) FROM terminart WHERE typ = 0) AS terminarten,
       (SELECT COUNT(*) FROM terminart WHERE typ = 1) AS ressourcen,
       (SELECT MAX(ident) FROM terminart) AS max_ident
UNION ALL
SELECT 'karteieintrag', (SELECT COUNT(*) FROM karteieintrag WHERE visible = true), NULL,
       (SELECT MAX(ident) FROM karteieintrag)
UNION ALL
SELECT 'patient', (SELECT COUNT(*) FROM patient), NULL, (SELECT MAX(ident) FROM patient);
```

### Gaps in the ident sequence

```sql
SELECT ident + 1 AS gap_start, next_ident - 1 AS gap_end
FROM (SELECT ident, LEAD(ident) OVER (ORDER BY ident) AS next_ident FROM terminart) t
WHERE next_ident - ident > 1
LIMIT 10;
```

## Duplicates

```sql
-- one Kürzel
SELECT ident, kuerzel, bezeichnung,
       CASE typ WHEN 0 THEN 'Terminart' WHEN 1 THEN 'Ressource' END AS type_name
FROM terminart
WHERE UPPER(kuerzel) = UPPER('<kuerzel>');

-- several Kürzel at once
SELECT UPPER(kuerzel) AS kuerzel, COUNT(*) AS count
FROM terminart
WHERE UPPER(kuerzel) IN (UPPER('<kuerzel1>'), UPPER('<kuerzel2>'))
GROUP BY UPPER(kuerzel);

-- similar Kürzel
SELECT ident, kuerzel, bezeichnung, typ
FROM terminart
WHERE kuerzel ILIKE '%EKG%' OR bezeichnung ILIKE '%EKG%';
```

## Foreign Keys

```sql
-- does the Ressource exist?
SELECT EXISTS (SELECT 1 FROM terminart WHERE ident = <ident> AND typ = 1) AS ressource_exists;
SELECT ident, kuerzel, bezeichnung FROM terminart WHERE typ = 1 AND visible = true ORDER BY kuerzel;

-- does the ToDo template exist?
SELECT ident, name FROM todovorlage WHERE name = '<name>';
SELECT ident, name FROM todovorlage WHERE visible = true ORDER BY name;

-- does the user exist?
SELECT ident, kuerzel FROM nutzer WHERE kuerzel = '<kuerzel>';
SELECT ident, kuerzel, vorname || ' ' || nachname AS name FROM nutzer ORDER BY nachname, vorname;

-- does the entry type exist?
SELECT ident, kuerzel, name FROM karteieintragtyp WHERE kuerzel = '<kuerzel>';
SELECT ident, kuerzel, name FROM karteieintragtyp ORDER BY kuerzel;
```

## Patients

```sql
-- by patient number
SELECT p.ident, p.nachname, p.vorname, p.geburtsdatum, pd.patientendetailsrelationen_ident AS pdr_ident
FROM patient p
JOIN patientendetails pd ON pd.ident = p.patientendetails_ident
WHERE p.patientennummer = '<patientennummer>';

-- by part of the last name
SELECT ident, patientennummer, nachname, vorname, geburtsdatum
FROM patient
WHERE UPPER(nachname) LIKE UPPER('%<name>%')
ORDER BY nachname, vorname
LIMIT 20;

-- is the relation chain complete?
SELECT p.ident, pd.patientendetailsrelationen_ident IS NOT NULL AS chain_complete
FROM patient p
LEFT JOIN patientendetails pd ON pd.ident = p.patientendetails_ident
WHERE p.patientennummer = '<patientennummer>';
```

## Chart Entries

```sql
-- a patient's recent entries
SELECT k.ident, k.datum, kt.kuerzel, LEFT(k.text, 50) AS text_preview
FROM patient p
JOIN patientendetails pd ON pd.ident = p.patientendetails_ident
JOIN patientendetailsrelationen_karteieintraege pk
  ON pk.patientendetailsrelationen_ident = pd.patientendetailsrelationen_ident
JOIN karteieintrag k ON k.ident = pk.karteieintraege_ident
LEFT JOIN karteieintragtyp kt ON kt.ident = k.karteieintragtyp_ident
WHERE p.patientennummer = '<patientennummer>' AND k.visible = true
ORDER BY k.datum DESC
LIMIT 10;

-- does an entry have a patient link?
SELECT EXISTS (
    SELECT 1 FROM patientendetailsrelationen_karteieintraege WHERE karteieintraege_ident = <ident>
) AS is_linked;

-- entries without a patient link
SELECT k.ident, k.datum, LEFT(k.text, 50) AS text_preview
FROM karteieintrag k
LEFT JOIN patientendetailsrelationen_karteieintraege pk ON pk.karteieintraege_ident = k.ident
WHERE pk.karteieintraege_ident IS NULL AND k.visible = true
ORDER BY k.datum DESC
LIMIT 20;
```

## Error Diagnosis

### 23505 (unique violation)

```sql
SELECT kuerzel, COUNT(*) FROM terminart WHERE typ = 0 GROUP BY kuerzel HAVING COUNT(*) > 1;
```

### 23503 (foreign-key violation)

```sql
SELECT conname, pg_get_constraintdef(oid)
FROM pg_constraint
WHERE conrelid = 'terminart'::regclass AND contype = 'f';
```

### 23502 (NOT NULL violation)

```sql
SELECT column_name, data_type
FROM information_schema.columns
WHERE table_name = '<table_name>' AND is_nullable = 'NO';
```

## Verification

```sql
-- the created Terminarten
SELECT COUNT(*) AS found, <expected> AS expected, COUNT(*) = <expected> AS all_exist
FROM terminart WHERE ident IN (<created_idents>);

-- each created entry is linked
SELECT k.ident, pk.karteieintraege_ident IS NOT NULL AS is_linked
FROM karteieintrag k
LEFT JOIN patientendetailsrelationen_karteieintraege pk ON pk.karteieintraege_ident = k.ident
WHERE k.ident IN (<created_idents>);

-- the count delta
SELECT <new_count> AS new_count, <old_count> AS old_count, <new_count> - <old_count> AS delta,
       <expected_delta> AS expected_delta, (<new_count> - <old_count>) = <expected_delta> AS matches;
```

## Performance

```sql
-- table sizes
SELECT relname AS table_name,
       pg_size_pretty(pg_total_relation_size(relid)) AS total_size,
       pg_size_pretty(pg_relation_size(relid)) AS table_size,
       n_live_tup AS row_count
FROM pg_stat_user_tables
WHERE relname IN ('terminart', 'karteieintrag', 'patient')
ORDER BY pg_total_relation_size(relid) DESC;

-- lock contention
SELECT pid, usename, pg_blocking_pids(pid) AS blocked_by, query
FROM pg_stat_activity
WHERE cardinality(pg_blocking_pids(pid)) > 0;
```

## Quick Health Check

```sql
SELECT 'Connection' AS check_name, 'OK' AS status
UNION ALL
SELECT 'terminart table', CASE WHEN (SELECT COUNT(*) FROM terminart) >= 0 THEN 'OK' ELSE 'FAIL' END
UNION ALL
SELECT 'karteieintrag table', CASE WHEN (SELECT COUNT(*) FROM karteieintrag) >= 0 THEN 'OK' ELSE 'FAIL' END
UNION ALL
SELECT 'patient table', CASE WHEN (SELECT COUNT(*) FROM patient) >= 0 THEN 'OK' ELSE 'FAIL' END;
```
)md";

} // namespace corvella::discoveries::topic_texts
