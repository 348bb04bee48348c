// xml_test
