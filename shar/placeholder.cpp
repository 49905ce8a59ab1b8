// Placeholder so the library has a source until its modules land; delete it then.
