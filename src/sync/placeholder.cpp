// The sync module.
