// The four decision trees of the guidance library, as the model reads them.

#include "discoveries/guidance_lookup.hpp"

namespace corvella::discoveries::tree_texts {

// Holds Markdown guidance as string views over raw literals, so the text sits in static storage,
// costs no allocation and stays valid for the whole run. There is no logic here; control flow
// exists only inside the prose, which sends its reader from one text to another by Markdown file
// name. kAutonomousReasoning is the entry point and links to the other three, and
// kTodoLinkingWorkflow falls back to the import error text. Those file names, the vireon_ tool
// names and the severity levels are repeated across the literals as plain text, so the compiler
// will not notice when a rename leaves one behind.
const std::string_view kImportErrorHandling = R"MD(# Import Error Handling

## When to Use

Use this decision tree when ANY import operation fails (Terminarten, Ressourcen, ToDo Links).

## Decision Tree

```
Error on import?
│
├─ "relation does not exist" OR "table does not exist"
│  1. vireon_discover_schema(keyword) → find the correct table name
│  2. vireon_record_discovery({category: "correction", entity: "table_name",
│     discovery: "Correct table is X, not Y", reasoning: "Schema discovery revealed actual table"})
│  3. Retry with the correct table name
│
├─ "column does not exist"
│  1. vireon_validate_schema({tables: ["table_name"]})
│  2. Review the returned list of columns
│  3. Record a correction if the column name was wrong
│  4. Retry with the correct column name
│
├─ "duplicate key" OR "violates unique constraint"
│  1. Query the existing record: SELECT * FROM table WHERE kuerzel = 'X'
│  2. Decide:
│     ├─ Exact match → skip (already exists)
│     ├─ Partial match → update the existing record
│     └─ No match → check the constraint (maybe case sensitivity)
│  3. Record a pattern if something new was learned
│
├─ "value too long for type character varying"
│  1. Identify the field (the error shows the column)
│  2. Query the limit: SELECT character_maximum_length FROM information_schema.columns
│  3. vireon_record_discovery({category: "constraint", entity: "table.column",
│     discovery: "Maximum N characters", severity: "P1", source_error: "value too long error text"})
│  4. Truncate the value OR reject the import
│  5. Retry
│
├─ "violates foreign key constraint"
│  1. Identify the violated key (the error shows the constraint name)
│  2. Query what is missing: SELECT * FROM referenced_table WHERE id = X
│  3. Decide:
│     ├─ Dependency can be created → create it first, then retry
│     └─ It is user data → report the error as a missing prerequisite
│  4. Record an operation pattern for the import order
│
├─ "violates not-null constraint"
│  1. Identify the required column (the error shows it)
│  2. Check CORE_KNOWLEDGE.md or vireon_get_knowledge("topic") for its default
│  3. Record a constraint (severity P0: required field)
│  4. Retry with the value supplied
│
├─ "deadlock detected" OR "could not obtain lock"
│  1. Wait, then retry once
│  2. If it fails again, report a concurrent-access issue
│
└─ Unknown error
   1. vireon_search_patterns(error_keywords)
   2. Pattern found → follow its guidance
   3. Not found → record the error for future learning
   4. Report to the user with the full error context
```

## Related Knowledge

- [TERMINART_SCHEMA.md](TERMINART_SCHEMA.md) - Terminart field constraints
- [TODO_SCHEMA.md](TODO_SCHEMA.md) - ToDo linking structure
- [SQL_PATTERNS.md](SQL_PATTERNS.md) - Safe SQL patterns
- [SAFE_EXECUTION.md](SAFE_EXECUTION.md) - Dry-run workflow

## Key Principles

1. **Always query before assuming** - don't guess table or column names
2. **Record every constraint learned** - future sessions benefit
3. **Include source_error** - helps debug why a discovery was recorded
4. **Use severity levels** - P0 for critical constraints, P2 for minor patterns

---

**Last Updated**: 2026-03-11
)MD";

// The raw literal ends only at a parenthesis followed by MD and a double quote, which is why the
// SQL and the tool calls can carry quotes, parentheses and backslashes unescaped; that closing
// sequence must not appear in the text. Branches are picked by what the reader already knows: a
// bare concept is first turned into a table name by keyword and then validated like a known one.
// The foreign-key query filters on the table owning the constraint, so it lists the keys going out
// of your_table, not those of other tables pointing at it.
const std::string_view kSchemaInvestigation = R"MD(# Schema Investigation

## When to Use

Use this decision tree when you need to explore an unknown area of the Vireon database schema.

## Decision Tree

```
Need to understand schema?
│
├─ Know the table name?
│  1. vireon_validate_schema({tables: ["table_name"]})
│     → returns the column list with types
│  2. Check CORE_KNOWLEDGE.md for documented constraints
│  3. Not documented → vireon_get_knowledge("topic")
│  4. Record the findings as pattern or constraint
│
├─ Don't know the table name (only the concept)?
│  1. vireon_discover_schema(keyword: "concept")
│     → returns matching tables
│  2. Review the results for likely matches
│  3. Validate the chosen table
│  4. vireon_record_discovery({category: "pattern", entity: "concept_to_table",
│     discovery: "Concept X maps to table Y", tags: ["schema", "mapping"]})
│
├─ Need to understand relationships?
│  1. Query the foreign keys (see Investigation SQL Patterns)
│  2. Build a relationship map
│  3. Record it as an operation pattern
│  4. Update related discoveries with cross-links
│
├─ Need to find column constraints?
│  1. Query information_schema.columns for the table
│  2. Record each constraint found (category "constraint", severity by impact)
│  3. Cross-link related constraints (e.g. the same field in different tables)
│
└─ Need to verify before INSERT or UPDATE?
   1. ALWAYS call vireon_validate_schema FIRST
   2. Check that the returned column list matches your query
   3. If mismatch → Do NOT proceed, investigate
   4. Only proceed when validation passes
```

## Investigation SQL Patterns

```sql
-- All tables whose name contains a keyword
SELECT table_name
FROM information_schema.tables
WHERE table_schema = 'public' AND table_name LIKE '%keyword%';

-- Full column details of a table
SELECT column_name, data_type, character_maximum_length, is_nullable, column_default
FROM information_schema.columns
WHERE table_name = 'your_table'
ORDER BY ordinal_position;

-- Foreign-key relationships
SELECT tc.table_name AS source_table, kcu.column_name AS source_column,
       ccu.table_name AS target_table, ccu.column_name AS target_column
FROM information_schema.table_constraints tc
JOIN information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name
JOIN information_schema.constraint_column_usage ccu ON tc.constraint_name = ccu.constraint_name
WHERE tc.constraint_type = 'FOREIGN KEY' AND tc.table_name = 'your_table';
```

## Related Knowledge

- [DATABASE_INVESTIGATION.md](DATABASE_INVESTIGATION.md) - More investigation patterns
- [CORE_KNOWLEDGE.md](CORE_KNOWLEDGE.md) - Critical table names (verified)
- [AGENT_WORKFLOW.md](AGENT_WORKFLOW.md) - Agent behaviour patterns

## Recording Discoveries

```
vireon_record_discovery({
  category: "constraint" OR "pattern",
  entity: "table.column",
  discovery: "What you learned",
  severity: "P1" (critical) or "P2" (useful),
  tags: ["schema", "table", "column"],
  sql_example: "SELECT query that revealed this",
  reasoning: "Why this is important for future"
})
```

---

**Last Updated**: 2026-03-11
)MD";

// Steps 1 to 3 only look things up, and step 3 decides whether anything is inserted: a live link
// is skipped and a soft-deleted one is switched back on, which avoids a second chain entry for the
// same pair. Step 4 must come before step 5 because the junction row stores the new chain entry's
// ident. The lock has to be taken before MAX is read and lasts until COMMIT; without it, two
// sessions could both read 41 and both insert 42. With an empty table, COALESCE turns the null
// maximum into 0, so the first ident is 1.
const std::string_view kTodoLinkingWorkflow = R"MD(# ToDo Linking Workflow

## When to Use

Use this decision tree when linking ToDo templates (todovorlage) to appointment types (terminart).

## Prerequisites

- The referenced Terminart must exist (imported or already in the database)
- The referenced Todovorlage must exist (usually pre-existing: Arzt, MPA, Labor, etc.)

## Decision Tree

```
Link ToDo to Terminart?
│
├─ Step 1: Verify the Terminart exists
│  SELECT ident, kuerzel FROM terminart WHERE kuerzel = 'X' AND typ = 0
│  ├─ Found → Step 2
│  └─ Not found → imported in this session (CSV)?
│     ├─ Yes → Step 2
│     └─ No → ERROR "Terminart must exist before linking"
│        → Suggest: import the Terminarten first, then link
│
├─ Step 2: Verify the Todovorlage exists
│  SELECT ident, kuerzel, name FROM todovorlage WHERE kuerzel = 'Y'
│  ├─ Found → Step 3
│  └─ Not found → list them: SELECT kuerzel, name FROM todovorlage
│     → Ask the user to select one of the existing templates
│
├─ Step 3: Check whether the link exists
│  terminart_todoketteneintrag JOIN todoketteneintrag ON the chain entry
│  WHERE terminart_ident = <Terminart> AND todovorlage_ident = <Todovorlage>
│  ├─ Exists, removed = false → already linked, skip
│  ├─ Exists, removed = true → reactivate (UPDATE removed = false)
│  └─ Does not exist → Step 4
│
├─ Step 4: Create the chain entry
│  BEGIN;
│  LOCK TABLE todoketteneintrag IN EXCLUSIVE MODE;
│  new ident = MAX(ident) + 1 of todoketteneintrag
│  INSERT (ident, todovorlage_ident, listenposition, removed) → next position, false
│  → stay within the same transaction
│
├─ Step 5: Create the junction row
│  INSERT terminart_todoketteneintrag (terminart_ident, todoketteneintrag_ident)
│  COMMIT;
│  → Return success with the created link's details
│
└─ Error handling
   ├─ FK violation on terminart_ident → the Terminart was deleted between check and insert
   ├─ FK violation on todovorlage_ident → the Todovorlage does not exist
   ├─ Duplicate key → the link already exists (race condition)
   └─ Any error → ROLLBACK, follow IMPORT_ERROR_HANDLING.md
```

## Tables Involved

| Table | Purpose |
|-------|---------|
| terminart | Appointment types (typ=0) and resources (typ=1) |
| todovorlage | ToDo templates (Arzt, MPA, Labor, etc.) |
| todoketteneintrag | Chain entries: template, position, soft delete |
| terminart_todoketteneintrag | Junction table: Terminart to chain entry |

## Common Todovorlage Templates

| kuerzel | name | Purpose |
|---------|------|---------|
| ARZT | Arzt | Doctor tasks |
| MPA | MPA | Medical assistant tasks |
| LABOR | Labor | Lab tasks |
| ... | ... | Query the database for the full list |

## SQL Examples

```sql
-- Does the link exist?
SELECT t.kuerzel AS terminart, v.kuerzel AS todovorlage, k.removed
FROM terminart_todoketteneintrag j
JOIN terminart t ON t.ident = j.terminart_ident
JOIN todoketteneintrag k ON k.ident = j.todoketteneintrag_ident
JOIN todovorlage v ON v.ident = k.todovorlage_ident
WHERE t.kuerzel = 'X';

-- Safe insert with the lock
BEGIN;
LOCK TABLE todoketteneintrag IN EXCLUSIVE MODE;
SELECT COALESCE(MAX(ident), 0) + 1 FROM todoketteneintrag;
INSERT INTO todoketteneintrag (ident, todovorlage_ident, listenposition, removed) VALUES (:new, :vorlage, :pos, false);
INSERT INTO terminart_todoketteneintrag (terminart_ident, todoketteneintrag_ident) VALUES (:terminart, :new);
COMMIT;
```

## Related Knowledge

- [TODO_SCHEMA.md](TODO_SCHEMA.md)
- [TODOVORLAGE_SCHEMA.md](TODOVORLAGE_SCHEMA.md)
- [IMPORT_ERROR_HANDLING.md](IMPORT_ERROR_HANDLING.md)

## Recording Discoveries

```
vireon_record_discovery({
  category: "operation",
  entity: "linking_todo_terminart",
  discovery: "What you learned",
  phases: ["Step 1: ...", "Step 2: ..."],
  tags: ["todo", "linking", "terminart"],
  reasoning: "Why this is important"
})
```

---

**Last Updated**: 2026-03-11
)MD";

// The steps run from knowledge already loaded, through searches, to live database queries, and a
// hit in steps 1 to 3 ends the search early; the database is investigated only after all three
// miss. Step 6 filters what is kept: "terminart.kuerzel max 10 chars" holds for all users and
// sessions, so it is recorded as a constraint, while "User wants to import 5 Terminarten" fails
// that test and is dropped. The severity table agrees with kImportErrorHandling, which gives a
// length limit P1 and a required field P0, so a change to the levels has to be made in both texts.
const std::string_view kAutonomousReasoning = R"MD(# Autonomous Reasoning

## When to Use

Use this decision tree for ALL operations. This is the META decision tree that guides autonomous thinking.

## Core Principle

> **Think, don't guess. Search, don't assume. Record, don't forget.**

## Decision Tree

```
Received a task?
│
├─ 1. CHECK existing knowledge
│  ├─ Read CORE_KNOWLEDGE.md (always loaded)
│  ├─ Check the loaded discoveries (top 20)
│  ├─ Answer already known → proceed with the known approach
│  └─ Not known → step 2
│
├─ 2. SEARCH for related knowledge
│  ├─ vireon_search_patterns(relevant_keywords) → Supabase knowledge base (hybrid search)
│  ├─ vireon_list_discoveries({category: relevant}) → local discoveries
│  ├─ Relevant pattern found → follow it, validate that it still works
│  └─ Nothing found → step 3
│
├─ 3. LOAD detailed knowledge
│  ├─ vireon_get_knowledge("relevant_topic") → Level 2 knowledge files
│  ├─ vireon_get_decision_tree("relevant_workflow") → a decision tree, if available
│  ├─ Guidance found → follow the workflow
│  └─ Nothing found → step 4
│
├─ 4. INVESTIGATE the database
│  ├─ vireon_validate_schema({tables: [...]}) → tables and columns exist?
│  ├─ vireon_discover_schema(keyword) → correct table and column names
│  ├─ vireon_query(SELECT query) → current state
│  └─ → step 5
│
├─ 5. EXECUTE the operation
│  ├─ Import → dry_run: true FIRST
│  ├─ Query → validate before the SELECT
│  ├─ Execute
│  ├─ Success → step 6
│  └─ Failure → follow IMPORT_ERROR_HANDLING.md
│
└─ 6. RECORD learnings (if any)
   ├─ Field constraint → "constraint"
   ├─ SQL pattern → "pattern"
   ├─ Wrong assumption → "correction"
   ├─ Undocumented operation → "operation"
   ├─ Nothing new → don't record
   └─ Ask: "Will this be true for ALL users in ALL sessions?"
      ├─ Yes → vireon_record_discovery({...})
      └─ No → don't record (task-specific data)
      → Include severity, tags and reasoning for searchability
```

## What to Record vs What NOT to Record

### RECORD

| Category | Example | Tags |
|----------|---------|------|
| constraint | terminart.kuerzel max 10 chars | [constraint, terminart, kuerzel] |
| pattern | Use typ=0 for Terminarten, typ=1 for Ressourcen | [pattern, terminart, typ] |
| correction | Table is 'terminart' not 'appointment' | [correction, schema, terminart] |
| operation | Link ToDo requires 2-step: chain then junction | [operation, todo, linking] |

### DO NOT RECORD

- "User wants to import 5 Terminarten" (session data)
- "TESTTODO exists in the database" (transient state)
- "User prefers dry-run first" (preference, not fact)
- "Error occurred at 14:30" (ephemeral)

## Severity Guidelines

| Level | When to use | Example |
|-------|-------------|---------|
| P0 | Critical: must know or data corruption | FK constraint, required field |
| P1 | High: important for correct operation | Max length, typ values |
| P2 | Medium: useful optimization | Index usage, query pattern |
| P3 | Low: nice to have | Naming convention, style |

## Cross-Linking Guidelines

- Link the same field in different tables (e.g. terminart.kuerzel, ressource.kuerzel)
- Link related operations (e.g. import and validation)
- Link cause and effect (source_error to correction)

## Related Decision Trees

- [IMPORT_ERROR_HANDLING.md](IMPORT_ERROR_HANDLING.md) - When operations fail
- [SCHEMA_INVESTIGATION.md](SCHEMA_INVESTIGATION.md) - When exploring schema
- [TODO_LINKING_WORKFLOW.md](TODO_LINKING_WORKFLOW.md) - Specific workflow

## The Test

Before recording any discovery, ask:

1. **Is this STRUCTURAL?** (not task-specific data)
2. **Will this be true for ALL users?**
3. **Will this be true in ALL sessions?**
4. **Is this the RIGHT category?**
5. **Did I include severity and tags?**

If YES to all → Record it.
If NO to any → Don't record.

---

**Last Updated**: 2026-03-11
)MD";

} // namespace corvella::discoveries::tree_texts
