// Placeholder so the library has a source until its adapters land.
