// The api module.
