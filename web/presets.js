// Vorrel page script (presets): filled in by the page's own work.
