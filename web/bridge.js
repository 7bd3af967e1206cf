// Vorrel page script (bridge): filled in by the page's own work.
