/* A shared library needs one source; the module's objects come from its archive. */
