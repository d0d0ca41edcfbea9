// Placeholder until the module entry point lands.
