// placeholder so the library has a source until the start-up lands
