// noxxml
