// Placeholder source for a library that has no sources yet.
