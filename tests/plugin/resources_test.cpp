// resources_test
