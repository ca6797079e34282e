// The environment module.
