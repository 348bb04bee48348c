// noxvariables
