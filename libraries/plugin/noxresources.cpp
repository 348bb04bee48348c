// noxresources
