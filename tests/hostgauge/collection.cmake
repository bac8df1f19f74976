# Tests of the collection pass and the system information sources.
