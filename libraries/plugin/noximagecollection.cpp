// noximagecollection
