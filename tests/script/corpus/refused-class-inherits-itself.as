class A : A {}
