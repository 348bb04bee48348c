// arguments_test
