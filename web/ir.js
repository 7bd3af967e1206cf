// Vorrel page script (ir): filled in by the page's own work.
