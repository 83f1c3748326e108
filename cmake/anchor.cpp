// Keeps a library target non-empty before its sources land.
