// The cache module.
