// The shared SDK library is made of the entry object and the C functions (yqFixkitEntry, linked whole)
// and of the localizers registered beside them; this unit only gives the library target a source.
