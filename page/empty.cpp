// Keeps the UI library buildable while its folders are still empty.
