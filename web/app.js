// Vorrel page script (app): filled in by the page's own work.
