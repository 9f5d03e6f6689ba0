// The practice-database connections as the native side answers for them: the saved connections its
// list holds (`vireon_list_connections`) and the one an import writes to (`vireon_active_connection`).
// The import's target dialog and the settings' connection pages read the same saved record.

export interface SavedConnection {
  id: string;
  name?: string | null;
  host: string;
  port: number;
  database: string;
  username: string;
  ssl_mode?: string | null;
  kundennummer: string | null;
  write_mode?: string | null;
  user_kuerzel?: string | null;
  last_used_at?: string | null;
  password_missing: boolean;
  from_settings: boolean;
}

export interface ActiveConnection {
  connection_id: string;
  host: string;
  port: number;
  database: string;
  username: string;
  kundennummer: string;
  user_kuerzel?: string | null;
  activated_at?: string | null;
}
