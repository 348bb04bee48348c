// imagecollection_test
