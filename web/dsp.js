// Vorrel page script (dsp): filled in by the page's own work.
