// noxarguments
