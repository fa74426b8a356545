"""Stand-in for a host module that the strategy engine imports and never calls."""
