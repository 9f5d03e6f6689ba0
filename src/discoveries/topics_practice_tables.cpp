// The knowledge topics on the practice tables: appointment types and resources, colours, to-do
// templates and their links, chart entries, patients and dossier entries. Guidance for the chat model
// only: no code relies on what they say.

#include "discoveries/guidance_topics.hpp"

namespace corvella::discoveries::topic_texts {

// The view points at a string literal, which lives for the whole run. A const at namespace scope
// is internal to its file unless it is extern, and the catalogue in guidance_topics.cpp has to
// link against it; the same goes for the texts below. The raw literal ends only at a closing
// parenthesis followed by md and a quote, so SQL, quotes and backslashes need no escaping, and
// each line break is part of the text. The fourteen required columns are counted and repeated in
// kRessource, so a new one must be added there as well.
extern const std::string_view kTerminart = R"md(# Terminart Table Schema

## Overview

The table `terminart` stores both **Terminarten** (appointment types) and **Ressourcen** (resources). They are told apart by the column `typ`:

- `typ = 0` → Terminart
- `typ = 1` → Ressource

## Required Columns (NOT NULL)

These columns are ALWAYS required for an INSERT:

| Column | Type | Rule |
|---|---|---|
| `ident` | BIGINT | New value: `(SELECT MAX(ident) + 1 FROM terminart)` |
| `kuerzel` | VARCHAR(10) | Short code, upper case |
| `bezeichnung` | VARCHAR | Full name |
| `farbe` | TEXT | Background colour in the special Vireon format (see COLOR_FORMAT.md) |
| `farbeschrift` | TEXT | Text colour in the same format |
| `laenge` | INTEGER | Duration in minutes (0 for a Ressource) |
| `laengebeiautosuche` | INTEGER | Search duration, usually equal to `laenge` |
| `fixelaenge` | BOOLEAN | false |
| `gerastert` | BOOLEAN | false |
| `visible` | BOOLEAN | true (must be true to show in UI) |
| `infotermin` | BOOLEAN | false for a Terminart, true for a Ressource |
| `onlinesprechstunde` | BOOLEAN | false |
| `tsvgkontaktart` | INTEGER | 0 |
| `typ` | INTEGER | 0 for a Terminart, 1 for a Ressource |

### Terminart vs Ressource

| Column | Terminart | Ressource |
|---|---|---|
| `typ` | 0 | 1 |
| `infotermin` | false | true |
| `laenge` / `laengebeiautosuche` | duration in minutes | 0 |

## Optional Columns

| Column | Type | Meaning |
|---|---|---|
| `beginnpatientoffsetminuten` | INTEGER | Lead time (Vorlaufzeit), default 0 |
| `terminresourceverbindung_ident` | BIGINT | Key of a Ressource in the same table (typ=1) |
| `terminfuerresourcedoppelklick_ident` | BIGINT | Key for the double-click action |
| `terminlokalitaet_ident` | BIGINT | Key of a location |
| `warteschlangeident` | BIGINT | Key of a waiting queue |

## Field Rules

### kuerzel
- At most 10 characters
- Stored in upper case
- Letters, digits and underscore
- Unique within one `typ` (a Terminart and a Ressource may share a Kürzel)

### laenge
- Whole minutes
- 0 for Ressourcen
- Typically 5 to 120 for Terminarten

### Colours
- Both colours are required: `farbe` AND `farbeschrift`.

## Identity

**CRITICAL**: Vireon uses sequential Snowflake IDs, NOT auto-increment.

Generate a new ident inside the INSERT:

```sql
(SELECT COALESCE(MAX(ident), 0) + 1 FROM terminart)
```

## Common Mistakes

| Mistake | Result | Fix |
|---|---|---|
| `typ`=1 with `infotermin`=false | Broken entry | Both must match: typ=1 AND infotermin=true |
| `visible`=false | Entry hidden | Always set visible=true |
| Missing `farbeschrift` | Text invisible | Always include the text colour |
| Duplicate `kuerzel` | INSERT fails | Check existing first |
)md";

// Repeats the column list of kTerminart with the values that change when typ is 1, so the two
// texts must stay in step: typ and infotermin switch together, and both lengths are 0. The INSERT
// pairs its fourteen columns and values by position. COALESCE turns the NULL that MAX gives on an
// empty table into 0, so the first ident is 1. The link query filters on typ = 1 as well as the
// Kürzel, since a Terminart may carry the same one. The sample green 0.2, 0.8, 0.4 is 51, 204, 102
// out of 255, or hex 33CC66.
extern const std::string_view kRessource = R"md(# Ressource Schema

## Overview

Ressourcen are stored in the SAME table as Terminarten (`terminart`). They are told apart by `typ` = 1 and `infotermin` = true.

A Ressource stands for:
- a room (e.g. Behandlungsraum 1, Wartezimmer)
- a staff category (MPA, Arzt, Labor)
- equipment (EKG-Gerät, Ultraschall)

Terminarten can be linked to Ressourcen to say which resource they need.

## Required Fields

The same fourteen columns as for a Terminart, with the Ressource rules:

| Column | Ressource rule |
|---|---|
| `ident` | `(SELECT COALESCE(MAX(ident), 0) + 1 FROM terminart)` |
| `kuerzel` | At most 10 characters, upper case (e.g. "MPA", "RAUM1") |
| `bezeichnung` | Full name |
| `farbe` | Background colour WITH a trailing comma |
| `farbeschrift` | Text colour with NO trailing comma |
| `laenge` | MUST be 0 |
| `laengebeiautosuche` | MUST be 0 |
| `fixelaenge` | false |
| `gerastert` | false |
| `visible` | true |
| `infotermin` | MUST be true |
| `onlinesprechstunde` | false |
| `tsvgkontaktart` | 0 |
| `typ` | MUST be 1 |

## Critical Differences from Terminart

| Column | Ressource | Terminart |
|---|---|---|
| `typ` | 1 | 0 |
| `infotermin` | true | false |
| `laenge` | 0 | duration > 0 |
| `laengebeiautosuche` | 0 | duration > 0 |

## INSERT Template

```sql
INSERT INTO terminart (
    ident, kuerzel, bezeichnung, farbe, farbeschrift,
    laenge, laengebeiautosuche, fixelaenge, gerastert, visible,
    infotermin, onlinesprechstunde, tsvgkontaktart, typ
) VALUES (
    (SELECT COALESCE(MAX(ident), 0) + 1 FROM terminart),
    'MPA',
    'MPA',
    '0.200000#0.800000#0.400000#1.000000,',  -- farbe: with trailing comma
    '0.000000#0.000000#0.000000#1.000000',   -- farbeschrift: no trailing comma
    0,      -- laenge: MUST be 0
    0,      -- laengebeiautosuche: MUST be 0
    false,  -- fixelaenge
    false,  -- gerastert
    true,   -- visible
    true,   -- infotermin: MUST be true
    false,  -- onlinesprechstunde
    0,      -- tsvgkontaktart
    1       -- typ: MUST be 1
);
```

## Common Ressource Types

| Kürzel | Bezeichnung | Typical colour |
|---|---|---|
| MPA | Medical Practice Assistant | green |
| ARZT | Arzt/Doctor | blue |
| LABOR | Labor | purple |
| RAUM_1 | Behandlungsraum 1 | light blue |
| RAUM_2 | Behandlungsraum 2 | light green |
| EKG | EKG Raum/Gerät | red |
| SONO | Ultraschall | yellow |

## Linking a Terminart to a Ressource

1. Create the Ressource first (typ 1).
2. Create the Terminart (typ 0) with `terminresourceverbindung_ident` set to:

```sql
(SELECT ident FROM terminart WHERE kuerzel = 'MPA' AND typ = 1 LIMIT 1)
```

## Validation Rules

- `kuerzel`: at most 10 characters, upper case, unique within typ=1
- `laenge` and `laengebeiautosuche`: MUST be 0
- `typ`: MUST be 1
- `infotermin`: MUST be true
- `visible`: should be true to appear in the user interface

## Duplicate Check

```sql
SELECT ident, kuerzel, bezeichnung
FROM terminart
WHERE UPPER(kuerzel) = UPPER('MPA')
  AND typ = 1;
```

Same kuerzel can exist for both Terminart (typ=0) and Ressource (typ=1).
)md";

extern const std::string_view kTodo = R"md(# ToDo Schema

## Overview

ToDos in Vireon involve THREE tables linked together:

1. `todovorlage` - ToDo templates (pre-existing, rarely created)
2. `todoketteneintrag` - Chain entries (link a template to a position)
3. `terminart_todoketteneintrag` - Junction table to the Terminart

```
terminart ──> terminart_todoketteneintrag ──> todoketteneintrag ──> todovorlage
```

## Standard Templates

These templates exist in every Vireon installation:

| ident | name | description |
|---|---|---|
| 149975596330385410 | Arzt | Doctor task |
| 149975597994999810 | MPA | Medical assistant task |
| 149975599267446786 | Labor | Laboratory task |
| 149975600679878658 | EKG | ECG task |
| 149975602169380866 | Termin | Appointment task |
| 149975604366671874 | Infusion | Infusion task |
| 149975625801662466 | Röntgen | X-ray task |
| 151097801716006914 | Ultraschall | Ultrasound task |
| 149975614981931010 | Lufu | Lung function task |

**Important**: Usually we LINK existing templates, not create new ones.

## Linking a ToDo to a Terminart (3-Step Process)

The template (the first link of the chain) already exists; linking takes the two inserts below.

### Step 1: Create the chain entry

```sql
INSERT INTO todoketteneintrag (ident, listenposition, removed, todovorlage_ident)
VALUES (
    (SELECT COALESCE(MAX(ident), 0) + 1 FROM todoketteneintrag),
    1,      -- position in the list, counted from 1
    false,
    (SELECT ident FROM todovorlage WHERE name = 'Arzt' LIMIT 1)
)
RETURNING ident;
```

### Step 2: Create the junction row

```sql
INSERT INTO terminart_todoketteneintrag (terminart_ident, todoketteneintrag_ident)
VALUES (
    (SELECT ident FROM terminart WHERE kuerzel = 'CHECKUP' AND typ = 0),
    <ident from step 1>
);
```

## Several ToDos for One Terminart

Each ToDo needs its own chain entry. Example: Arzt at position 1 and MPA at position 2 for the Terminart 'CHECKUP':

```sql
-- Arzt, position 1
INSERT INTO todoketteneintrag (ident, listenposition, removed, todovorlage_ident)
VALUES ((SELECT COALESCE(MAX(ident), 0) + 1 FROM todoketteneintrag), 1, false,
        (SELECT ident FROM todovorlage WHERE name = 'Arzt' LIMIT 1))
RETURNING ident;
-- then the junction row for 'CHECKUP' with that ident

-- MPA, position 2
INSERT INTO todoketteneintrag (ident, listenposition, removed, todovorlage_ident)
VALUES ((SELECT COALESCE(MAX(ident), 0) + 1 FROM todoketteneintrag), 2, false,
        (SELECT ident FROM todovorlage WHERE name = 'MPA' LIMIT 1))
RETURNING ident;
-- then the junction row for 'CHECKUP' with that ident
```

## Queries

### ToDos linked to a Terminart

```sql
SELECT tv.name, tke.listenposition
FROM terminart t
JOIN terminart_todoketteneintrag ttk ON ttk.terminart_ident = t.ident
JOIN todoketteneintrag tke ON tke.ident = ttk.todoketteneintrag_ident
JOIN todovorlage tv ON tv.ident = tke.todovorlage_ident
WHERE t.kuerzel = 'CHECKUP' AND t.typ = 0
ORDER BY tke.listenposition;
```

### Does the link already exist?

```sql
SELECT 1
FROM terminart_todoketteneintrag ttk
JOIN todoketteneintrag tke ON tke.ident = ttk.todoketteneintrag_ident
WHERE ttk.terminart_ident = <terminart ident>
  AND tke.todovorlage_ident = <todovorlage ident>;
```

## Import Data Shape

```json
{
  "terminart_kuerzel": "CHECKUP",
  "todo_names": ["Arzt", "MPA"],
  "positions": [1, 2]
}
```

`positions` is optional: without it the positions are assigned automatically.

## Validation Rules

- The Terminart Kürzel must exist with typ=0
- The template name must exist in `todovorlage`
- The link must not exist already
- `listenposition` should be unique per Terminart

## Transaction Safety

All link operations run in one transaction:

```sql
BEGIN;
LOCK TABLE todoketteneintrag IN EXCLUSIVE MODE;
LOCK TABLE terminart_todoketteneintrag IN EXCLUSIVE MODE;
-- the inserts
COMMIT;
```
)md";

// Describes the templates that kTodo links to, so the table name and the name column must agree in
// both texts. Four booleans are NOT NULL, which is why even the minimal INSERT sets them.
// Thresholds count seconds: the sample warns at 300 (5 minutes) and turns critical at 600 (10
// minutes). Colours have the four channels of kColor, but a value copied from a single farbe must
// lose its trailing comma. GRAY's 0.800000 is 204 / 255, while ORANGE's 0.500000 lies between 127
// / 255 (0.498039) and 128 / 255 (0.501961), so no pair of hex digits gives it exactly.
extern const std::string_view kTodovorlage = R"md(# ToDo Vorlage Schema (ToDo Templates)

## Overview

ToDo-Vorlagen define task types that staff must complete. They live in the table `todovorlage`; creating one takes ONE table insert.

Common templates: Arzt, MPA, Labor, EKG, Termin, Infusion, Röntgen, Ultraschall, Lufu.

## Required Columns

| Column | Type | Meaning |
|---|---|---|
| `ident` | bigint NOT NULL | Primary key (MAX+1) |
| `name` | text NULL | Template name |
| `visible` | boolean NOT NULL | true |
| `zeigtanfang` | boolean NOT NULL | Show start time |
| `zeigtende` | boolean NOT NULL | Show end time |
| `zeigtinfo1` | boolean NOT NULL | Show info |

## Optional Columns

| Column | Type | Meaning |
|---|---|---|
| `warnungnachsekunden` | integer | Warning threshold in seconds |
| `kritischnachsekunden` | integer | Critical threshold in seconds |
| `colorcurrent` | text | Colour of the state "Aktuell" |
| `coloranstehendakut` | text | Colour of the state "Akut anstehend" |
| `coloranstehendpersp` | text | Colour of the state "Perspektivisch" |
| `colorabgearbeitet` | text | Colour of the state "Abgearbeitet" |
| `grouptodo` | boolean | Group-ToDo flag |
| `usertooltip` | text | Instructions or tooltip |

## Colours

**IMPORTANT**: ToDo colors use RGBA format WITHOUT trailing comma!

| Colour | Value |
|---|---|
| RED | `1.000000#0.000000#0.000000#1.000000` |
| GREEN | `0.000000#1.000000#0.000000#1.000000` |
| BLUE | `0.000000#0.000000#1.000000#1.000000` |
| ORANGE | `1.000000#0.500000#0.000000#1.000000` |
| GRAY | `0.800000#0.800000#0.800000#1.000000` |

## Minimal INSERT

```sql
INSERT INTO todovorlage (ident, name, visible, zeigtanfang, zeigtende, zeigtinfo1)
VALUES (
    (SELECT COALESCE(MAX(ident), 0) + 1 FROM todovorlage),
    'NEW_TODO',
    true,
    false,
    false,
    false
)
RETURNING ident, name;
```

## Complete INSERT

```sql
INSERT INTO todovorlage (
    ident, name, visible, zeigtanfang, zeigtende, zeigtinfo1,
    warnungnachsekunden, kritischnachsekunden,
    colorcurrent, coloranstehendakut, coloranstehendpersp, colorabgearbeitet,
    grouptodo, usertooltip
) VALUES (
    (SELECT COALESCE(MAX(ident), 0) + 1 FROM todovorlage),
    'RECEPTION',
    true,
    true,
    true,
    false,
    300,                                    -- 5 minutes warning
    600,                                    -- 10 minutes critical
    '0.000000#1.000000#0.000000#1.000000',  -- GREEN
    '1.000000#0.500000#0.000000#1.000000',  -- ORANGE
    '0.000000#0.500000#1.000000#1.000000',  -- BLUE
    '0.800000#0.800000#0.800000#1.000000',  -- GRAY
    false,
    'Instructions for this task'
)
RETURNING ident, name;
```

## Listing Existing Templates

```sql
SELECT ident, name, visible, colorcurrent
FROM todovorlage
WHERE visible = true
ORDER BY name;
```

## Validation Rules

- `name` should be unique (not enforced by the database but expected by the user interface)
- `visible`, `zeigtanfang`, `zeigtende` and `zeigtinfo1` are NOT NULL
- Time thresholds are in SECONDS (300 = 5 minutes)
- Colours without trailing comma

## After Creating

1. The template shows in the ToDo-Verwaltung screen.
2. It can be linked to Terminarten with `vireon_import_todo_links` (see TODO_SCHEMA.md).
3. Run `vireon_invalidate_cache` to make clients refresh.
)md";

// An entry takes two inserts, and the junction row uses the ident returned by the first. Step 2
// inserts from a SELECT, so an unknown patient number adds no row and raises no error; the row
// count tells whether the link was made. The lookups of type and user give NULL for an unknown
// Kürzel and an error when several rows match. A Recall entry spreads over further rows, one for
// each of the five positions. DatumMove stores an index into the offset table, not a duration: 4
// means one quarter and 7 one and a half years.
extern const std::string_view kKarteieintrag = R"md(# Karteieintrag (Chart Entry) Schema

## Overview

Karteieintrag holds the entries of patient charts. This is the core documentation table in Vireon.

## Required Columns (NOT NULL)

| Column | Type | Value |
|---|---|---|
| `dtype` | TEXT | Discriminator: 'KarteiEintrag' or 'CustomKarteiEintrag' |
| `ident` | BIGINT | Primary key |
| `visible` | BOOLEAN | TRUE |
| `primaer` | BOOLEAN | FALSE (always false) |

## Important Columns

| Column | Type | Meaning |
|---|---|---|
| `text` | TEXT | The content |
| `datum` | TIMESTAMP | Entry date; decides the sort order (NOW()) |
| `karteieintragtyp_ident` | BIGINT | Key of the entry type |
| `dokumentierendernutzer_ident` | BIGINT | Key of the creating user (looked up in `nutzer` by Kürzel) |
| `letzternutzer_ident` | BIGINT | Key of the last user (example: 2) |
| `betriebsstaette_ident` | BIGINT | Key of the practice (example: 1) |
| `mediatyp_ident` | BIGINT | Media type (1 = text) |
| `abrechnungstyp` | INTEGER | Billing type (0) |

## Entry Types

```sql
SELECT ident, kuerzel, name FROM karteieintragtyp ORDER BY kuerzel;
```

| Kürzel | Name | Purpose |
|---|---|---|
| ANM | Anmeldung | Registration |
| NOTIZ | Notiz | General notes |
| DIAG | Diagnose | Diagnosis |
| BEFUND | Befund | Findings |
| REZ | Rezept | Prescription |
| AU | Arbeitsunfähigkeit | Sick note |
| LAB | Labor | Lab results |
| DDI | DDI | Dental diagnosis |
| DAD | DAD | Dental treatment |
| Recall | Recall | Recall entry |
| PEN | Pendenz | Pending task |

## CRITICAL: Patient Link

**You MUST link entries to patients via junction table!**

```
patient
  └─> patientendetails            (via patientendetails_ident)
        └─> patientendetailsrelationen   (via patientendetailsrelationen_ident)
              └─> patientendetailsrelationen_karteieintraege   (junction)
                    └─> karteieintrag
```

- The patient's relation ident is `patientendetailsrelationen_ident` of the patient's `patientendetails` row.
- The link row is (`patientendetailsrelationen_ident`, `karteieintraege_ident`) and is REQUIRED after every INSERT.

**WARNING**: If you skip this link, the entry exists but is invisible!

## INSERT Template (Two Steps)

### Step 1: The entry

```sql
INSERT INTO karteieintrag (
    dtype, ident, text, datum, visible,
    karteieintragtyp_ident, dokumentierendernutzer_ident,
    primaer, betriebsstaette_ident, letzternutzer_ident
) VALUES (
    'KarteiEintrag',
    (SELECT COALESCE(MAX(ident), 0) + 1 FROM karteieintrag),
    'Entry text',
    NOW(),
    TRUE,
    (SELECT ident FROM karteieintragtyp WHERE kuerzel = 'NOTIZ'),
    (SELECT ident FROM nutzer WHERE kuerzel = 'ABC'),
    FALSE,
    1,
    2
)
RETURNING ident;
```

### Step 2: The junction row

```sql
INSERT INTO patientendetailsrelationen_karteieintraege (patientendetailsrelationen_ident, karteieintraege_ident)
SELECT pd.patientendetailsrelationen_ident, <ident from step 1>
FROM patient p
JOIN patientendetails pd ON pd.ident = p.patientendetails_ident
WHERE p.patientennummer = '12345';
```

## CustomKarteiEintrag

For Recall and other types with custom fields: `dtype` = 'CustomKarteiEintrag'.

Each such entry has several `customkarteieintragentry` rows:

| Column | Meaning |
|---|---|
| `ident` | Primary key |
| `name` | Field name |
| `anzeigename` | Display name |
| `modus` | 'Text', 'Checkbox', 'DatumMove' or 'Mehrfachauswahl' |
| `value` | Field value |
| `listenpos` | Position |
| `removed` | Soft delete |

They are linked through `karteieintrag_customkarteieintragentries` (`karteieintrag_ident`, `customkarteieintragentries_ident`).

### The Recall Entry

| Position | name | anzeigename | modus | Meaning |
|---|---|---|---|---|
| 1 | datum | Recall in | DatumMove | Time offset |
| 2 | kontakt | Kontakt per | Mehrfachauswahl | Contact method |
| 3 | freitext | Freitext | Text | Notes |
| 4 | erledigt | erledigt | Checkbox | Done flag |
| 5 | dossiertext | (empty) | Text zusammengesetzt... | Display text |

### DatumMove Offset Values

| Value | Offset |
|---|---|
| 0 | +1 week |
| 1 | +2 weeks |
| 2 | +1 month |
| 3 | +2 months |
| 4 | +1 quarter |
| 5 | +2 quarters |
| 6 | +1 year |
| 7 | +1.5 years |
| 8 | +2 years |
| 9 | +3 years |
| 10 | +5 years |
| 11 | +10 years |

## Date Sorting Trick

An entry with `datum = '2099-12-31 00:00:00'::TIMESTAMP` stands at the top of the chart: Vireon sorts by date descending, so far-future dates appear first.

## Validation Rules

- `dtype` exactly 'KarteiEintrag' or 'CustomKarteiEintrag'
- `visible` TRUE
- `primaer` FALSE (database-wide convention)
- `karteieintragtyp_ident` must reference a valid type
- The junction link is REQUIRED for visibility

## Common Mistakes

| Mistake | Result |
|---|---|
| Missing junction link | Entry invisible |
| `primaer` = TRUE | Unusual behaviour |
| `visible` = FALSE | Entry hidden |
| Typo in `dtype` | The type system breaks |
| NULL `datum` | The sort order breaks |
)md";

// The tables form a chain from patient through patientendetails to patientendetailsrelationen,
// with each row holding the key of the next. Creation runs backwards from the container, because
// each later insert needs the ident returned before it. kKarteieintrag uses the same chain for its
// junction row, so the join columns must match in both texts. The query for the next number leaves
// out values that are not all digits, which the cast to INTEGER would refuse: with 7, 0120 and A12
// the highest is 120 and the result 121. The LEFT JOIN in the chart query keeps entries without a
// type.
extern const std::string_view kPatient = R"md(# Patient Schema

## Overview

Patient records span several tables: the core identity in `patient`, extensions in `patientendetails`.

## patient

| Column | Type | Meaning |
|---|---|---|
| `ident` | BIGINT | Primary key |
| `patientennummer` | TEXT | Patient number (unique) |
| `nachname` | TEXT | Last name |
| `vorname` | TEXT | First name |
| `geburtsdatum` | DATE | Birth date |
| `patientendetails_ident` | BIGINT | Key of `patientendetails` |
| `geschlecht` | TEXT | Sex |
| `anrede` | TEXT | Salutation |
| `titel` | TEXT | Title (Dr., Prof., etc.) |

## patientendetails

| Column | Type | Meaning |
|---|---|---|
| `ident` | BIGINT | Primary key |
| `patientendetailsrelationen_ident` | BIGINT | Key of the relations container |
| `strasse`, `plz`, `ort`, `telefon`, `email` | TEXT | Address and contact |

## patientendetailsrelationen

The container of everything related to a patient (`ident` BIGINT primary key). It links to `karteieintrag` through `patientendetailsrelationen_karteieintraege`.

## Finding Patients

### By patient number (recommended)

```sql
SELECT p.ident, p.nachname, p.vorname, p.geburtsdatum, pd.patientendetailsrelationen_ident
FROM patient p
JOIN patientendetails pd ON pd.ident = p.patientendetails_ident
WHERE p.patientennummer = '12345';
```

### By name and birth date

```sql
SELECT p.ident, p.patientennummer, p.nachname, p.vorname, p.geburtsdatum
FROM patient p
WHERE UPPER(p.nachname) = UPPER('Muster')
  AND UPPER(p.vorname) = UPPER('Hans')
  AND p.geburtsdatum = '1970-01-31';
```

### By part of the last name

```sql
SELECT p.ident, p.patientennummer, p.nachname, p.vorname, p.geburtsdatum
FROM patient p
WHERE UPPER(p.nachname) LIKE '%' || UPPER('must') || '%'
ORDER BY p.nachname, p.vorname
LIMIT 20;
```

## The Relation Ident (required for linking entries)

```sql
-- by patient ident
SELECT pd.patientendetailsrelationen_ident
FROM patientendetails pd
JOIN patient p ON p.patientendetails_ident = pd.ident
WHERE p.ident = <patient ident>;

-- by patient number
SELECT pd.patientendetailsrelationen_ident
FROM patientendetails pd
JOIN patient p ON p.patientendetails_ident = pd.ident
WHERE p.patientennummer = '12345';
```

## Creating a Patient

**Note**: Creating patients is complex - usually done via Vireon UI.

For imports, prefer matching existing patients.

```sql
-- 1. The relations container
INSERT INTO patientendetailsrelationen (ident)
VALUES ((SELECT COALESCE(MAX(ident), 0) + 1 FROM patientendetailsrelationen))
RETURNING ident AS pdr_ident;

-- 2. The details
INSERT INTO patientendetails (ident, patientendetailsrelationen_ident)
VALUES ((SELECT COALESCE(MAX(ident), 0) + 1 FROM patientendetails), <pdr_ident>)
RETURNING ident AS pd_ident;

-- 3. The patient
INSERT INTO patient (ident, patientennummer, nachname, vorname, geburtsdatum, patientendetails_ident, geschlecht)
VALUES ((SELECT COALESCE(MAX(ident), 0) + 1 FROM patient), '12346', 'Muster', 'Hans', '1970-01-31', <pd_ident>, 'M')
RETURNING ident;
```

`geschlecht` is 'M' or 'F'.

## Patient Number Generation

```sql
SELECT COALESCE(MAX(CAST(patientennummer AS INTEGER)), 0) + 1
FROM patient
WHERE patientennummer ~ '^[0-9]+$';
```

## Checks Before Operations

```sql
-- Does the patient number exist?
SELECT EXISTS (SELECT 1 FROM patient WHERE patientennummer = '12345') AS patient_exists;

-- Do name and birth date identify exactly one patient?
SELECT COUNT(*) AS matches
FROM patient
WHERE UPPER(nachname) = UPPER('Muster') AND UPPER(vorname) = UPPER('Hans') AND geburtsdatum = '1970-01-31';
```

If `matches > 1`, ask user to clarify with patient number.

## A Patient's Chart Entries

```sql
SELECT k.ident, k.datum, kt.kuerzel AS typ, k.text
FROM patient p
JOIN patientendetails pd ON pd.ident = p.patientendetails_ident
JOIN patientendetailsrelationen pdr ON pdr.ident = pd.patientendetailsrelationen_ident
JOIN patientendetailsrelationen_karteieintraege pk ON pk.patientendetailsrelationen_ident = pdr.ident
JOIN karteieintrag k ON k.ident = pk.karteieintraege_ident
LEFT JOIN karteieintragtyp kt ON kt.ident = k.karteieintragtyp_ident
WHERE p.patientennummer = '12345' AND k.visible = true
ORDER BY k.datum DESC
LIMIT 20;
```

## Safety Considerations

1. **Never create patients without verification** - patient identity is critical.
2. **Use patient number for matching** - names can be duplicated.
3. **Verify birthdate** - additional confirmation of identity.
4. **Log all patient operations** - audit trail required for medical data.
)md";

// Placeholders in angle brackets are not SQL: the lookups of patient and Betriebsstätte come
// first, and their idents replace them. The two import shapes differ in how they name the patient.
// patient_name is one string, such as "Muster, Hans", while the query compares nachname and
// vorname separately, so it has to be split at the comma. UPPER on both sides makes the names
// match in any case, but the birth date must be equal. In a batch, patients are validated before
// the inserts and a failure rolls back everything, so no partial import remains. The closing
// status section sends the model to the schema first.
extern const std::string_view kDossiereintrag = R"md(# Dossiereintrag Schema

## Overview

Dossiereinträge (dossier entries) are medical record entries of a patient. They are a more complex entity that needs patient context.

**IMPORTANT**: Creating Dossiereinträge requires:
- a valid patient reference
- understanding of the practice's workflow
- more careful validation than Terminarten

## Columns of `karteieintrag` (as dossier entry)

| Column | Type | Meaning |
|---|---|---|
| `ident` | BIGINT | Primary key |
| `patient_ident` | BIGINT | Key of the patient (REQUIRED) |
| `karteieintragtyp_ident` | BIGINT | Entry type |
| `datum` | TIMESTAMP | Entry date |
| `inhalt` | TEXT | Content or notes |
| `betriebsstaette_ident` | BIGINT | Practice location |
| `ersteller_ident` | BIGINT | The creating user |

## Entry Types

```sql
SELECT ident, kuerzel, bezeichnung
FROM karteieintragtyp
WHERE kuerzel IN ('NOTIZ', 'DIAG', 'BEFUND', 'REZ', 'AU');
```

| Kürzel | Bezeichnung | Purpose |
|---|---|---|
| NOTIZ | Notiz | General notes |
| DIAG | Diagnose | Diagnosis |
| BEFUND | Befund | Findings |
| REZ | Rezept | Prescription |
| AU | Arbeitsunfähigkeit | Sick note |
| LAB | Labor | Lab results |

## Basic INSERT

```sql
INSERT INTO karteieintrag (ident, patient_ident, karteieintragtyp_ident, datum, inhalt, betriebsstaette_ident)
VALUES (
    (SELECT COALESCE(MAX(ident), 0) + 1 FROM karteieintrag),
    <patient ident>,
    (SELECT ident FROM karteieintragtyp WHERE kuerzel = 'NOTIZ'),
    NOW(),
    'Content of the entry',
    <betriebsstaette ident>
);
```

## Finding the Patient

```sql
-- by patient number
SELECT ident, nachname, vorname, geburtsdatum FROM patient WHERE patientennummer = '12345';

-- by name and birth date
SELECT ident, patientennummer FROM patient
WHERE UPPER(nachname) = UPPER('Muster') AND UPPER(vorname) = UPPER('Hans') AND geburtsdatum = '1970-01-31';
```

## Finding the Betriebsstätte

```sql
SELECT ident, name, kuerzel FROM betriebsstaette WHERE aktiv = true;
```

## Safety

**NEVER do without confirmation**:
- Create entries for the wrong patient
- Modify existing entries
- Delete entries

**ALWAYS verify**:
- The patient's identity (name and birth date)
- That the entry type is appropriate
- That the practice location is correct

## Existing Entries of a Patient

```sql
SELECT k.ident, k.datum, kt.kuerzel, k.inhalt
FROM karteieintrag k
JOIN karteieintragtyp kt ON kt.ident = k.karteieintragtyp_ident
WHERE k.patient_ident = <patient ident>
ORDER BY k.datum DESC
LIMIT 10;
```

## Batch Imports

1. Validate all patients first.
2. Usually one entry type per batch.
3. Use the date if one is provided; don't assume the current date.
4. Roll back the entire batch on any failure.

## Import Data Shapes

```json
{
  "patient_identifier": "12345",
  "entry_type": "NOTIZ",
  "date": "2024-03-15",
  "content": "Text of the entry",
  "betriebsstaette": "HAUPT"
}
```

`date` is optional (defaults to NOW()). Instead of the patient number:

```json
{
  "patient_name": "Muster, Hans",
  "patient_birthdate": "1970-01-31",
  "entry_type": "NOTIZ",
  "content": "Text of the entry",
  "betriebsstaette": "HAUPT"
}
```

## Validation Rules

- The patient exists and is uniquely identified
- The entry type is valid
- The Betriebsstätte exists and is active
- The content is not empty
- The date is usually not in the future

## Discovery Queries

```sql
-- all entry types
SELECT ident, kuerzel, bezeichnung FROM karteieintragtyp ORDER BY kuerzel;

-- the active practice locations
SELECT ident, name, kuerzel FROM betriebsstaette WHERE aktiv = true;

-- the columns of karteieintrag
SELECT column_name, data_type, is_nullable
FROM information_schema.columns
WHERE table_name = 'karteieintrag'
ORDER BY ordinal_position;
```

## Status: Requires More Discovery

**NOTE**: Dossiereintrag handling requires more investigation:
- Query the real database for all columns
- Understand practice-specific workflows
- Identify required and optional fields

The agent should query the database schema before attempting Dossiereintrag imports.
)md";

// The reference for the colour values in kTerminart, kRessource and kTodovorlage, so a change of
// format touches their samples too. The comma depends on the column and the number of colours: a
// single farbe ends in one, two colours have it only between them, and farbeschrift has none. The
// divisor is 255, not 256, so that FF gives exactly 1.000000 rather than 0.996094; 80 is 128 /
// 255, or 0.501961. The reference table lists bare values, so a single farbe taken from it still
// needs its comma. Tool calls take the hex form instead, and the text tells the model that the
// backend converts it.
extern const std::string_view kColor = R"md(# Vireon Color Format

## Format

Vireon uses a custom RGBA format:

```
R.RRRRRR#G.GGGGGG#B.BBBBBB#A.AAAAAA
```

- Values from 0.000000 to 1.000000 (NOT 0-255)
- Separator: `#`
- Exactly 6 decimal places
- Alpha usually 1.000000 (fully opaque)

## Critical: Trailing Comma Rules

### `farbe` (background), single colour: WITH trailing comma

```
0.742315#1.000000#0.999598#1.000000,
                                   ^-- REQUIRED
```

### `farbe` with two colours (normal and online appointment): NO trailing comma

The comma only separates the two colours:

```
0.742315#1.000000#0.999598#1.000000,0.998842#1.000000#0.000000#1.000000
```

### `farbeschrift` (text colour): always a single colour, NO trailing comma

```
0.000000#0.000000#1.000000#1.000000
```

## Conversion from Hex

Input `#FF5733` gives:

```
1.000000#0.341176#0.200000#1.000000,
```

Algorithm:
1. Take each pair of hex digits as a number from 0 to 255 (FF = 255, 57 = 87, 33 = 51).
2. Divide it by 255.0 (255 / 255.0 = 1.000000, 87 / 255.0 = 0.341176, 51 / 255.0 = 0.200000).
3. Set alpha to 1.0.
4. Print each channel with six decimals, joined by `#`.
5. Add the trailing comma for `farbe` only.

## Reference Colours

| Name | Hex | Vireon |
|---|---|---|
| Red | #FF0000 | `1.000000#0.000000#0.000000#1.000000` |
| Green | #00FF00 | `0.000000#1.000000#0.000000#1.000000` |
| Blue | #0000FF | `0.000000#0.000000#1.000000#1.000000` |
| Yellow | #FFFF00 | `1.000000#1.000000#0.000000#1.000000` |
| Cyan | #00FFFF | `0.000000#1.000000#1.000000#1.000000` |
| Magenta | #FF00FF | `1.000000#0.000000#1.000000#1.000000` |
| White | #FFFFFF | `1.000000#1.000000#1.000000#1.000000` |
| Black | #000000 | `0.000000#0.000000#0.000000#1.000000` |

## Common Mistakes

| Mistake | Result | Fix |
|---|---|---|
| Values 0-255 | Colours far too bright | Divide by 255 |
| Missing trailing comma in `farbe` | Colour parsing fails | Add "," at the end |
| Trailing comma in `farbeschrift` | Text colour breaks | Remove it |
| "," as separator | Invalid format | Use "#" |
| Wrong decimal precision | May cause issues | Use exactly 6 decimals |

## For Tool Calls

Pass hex colours to the tools:

```json
vireon_import_terminarten({
  "terminarten": [
    {"kuerzel": "EKG", "bezeichnung": "EKG", "dauer": 15, "farbe": "#FF5733"}
  ]
})
```

The backend will convert `#FF5733` to proper Vireon format automatically.
)md";

} // namespace corvella::discoveries::topic_texts
