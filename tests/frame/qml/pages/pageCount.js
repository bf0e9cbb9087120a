.pragma library
// How many CountingPage objects were made, shared by every importer.
var made = 0
